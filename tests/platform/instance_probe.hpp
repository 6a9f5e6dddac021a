#pragma once

// A launch of the shell reduced to its single-instance guard, for the tests to start as
// real processes:
//
//   instance_probe IDENTIFIER launch [ARG...]   acquires with ARGs; prints the outcome
//   instance_probe IDENTIFIER serve [OPTION]    acquires, then listens with the UI
//                                               thread's loop until its standard input ends
//   instance_probe IDENTIFIER frozen            acquires and listens, but its UI thread
//                                               never turns, until its standard input ends
//
// A launch prints one line: "delivered", "running", "not-answering" or "failed DETAIL".
// A server prints "serving", then "args JSON" for each second launch (JSON with every
// character beyond ASCII escaped).

#include <string>
#include <vector>

#include "platform/single_instance.hpp"

namespace qova::probe {

void say(const std::string& line);

// The process's arguments after the program's name, in UTF-8.
std::vector<std::string> arguments(int argc, char** argv);

// Set up before acquiring; false when the option cannot be applied.
bool prepare(const std::string& mode, const std::vector<std::string>& options);

// Listens as the running instance until the standard input ends.
int serve(platform::SingleInstance& instance, const std::string& mode);

}  // namespace qova::probe
