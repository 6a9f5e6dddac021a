#pragma once

namespace qova::app {

// Starts the shell and runs it until its window closes. Returns the exit status.
int run(int argc, char** argv);

}  // namespace qova::app
