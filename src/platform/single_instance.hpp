#pragma once

// One running shell per user. A second launch hands its command line to the running
// instance and ends without opening a window.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "common/result.hpp"

namespace qova::platform {

class Gui;

// What a second launch hands over: its command line, and the token the desktop gave it
// to bring a window to the front with (an X11 start-up notification id), when it has one.
struct SecondLaunch {
    std::vector<std::string> args;
    std::string activation_token;
};

class SingleInstance {
public:
    virtual ~SingleInstance() = default;
    // Starts delivering second launches' arguments on the UI thread.
    virtual void listen(Gui& gui, std::function<void(SecondLaunch launch)> on_second_instance) = 0;
    // Lets a program that `start` starts become the running instance in this one's
    // place. While `start` runs, no launch can become the running instance or hand its
    // arguments to this one. When `start` succeeds this process stops being the running
    // instance (and should end); when it fails nothing has changed. Any thread.
    [[nodiscard]] virtual Status make_way_for(const std::function<Status()>& start) = 0;
};

enum class InstanceErrorKind {
    NotAnswering,  // an instance is running but did not take the arguments in time
    Failed,        // the guard could not be set up; detail: what failed, in the system's words
};

struct InstanceError {
    InstanceErrorKind kind;
    std::string detail;
};

// Either this process becomes the running instance, or its arguments are handed to
// the one that runs and the value is null: this process should then end. It becomes
// the running instance only when none is listening: one that listens but does not
// answer is an error, never a reason to start a second.
[[nodiscard]] tl::expected<std::unique_ptr<SingleInstance>, InstanceError> acquire_single_instance(
    std::string_view identifier, const std::vector<std::string>& args);

}  // namespace qova::platform
