/*
 * Tries to acquire the instance for an identifier and prints how that went. A process that becomes
 * the running instance ends at once in launch mode and otherwise goes on to serve. Exit code 2
 * means missing arguments or an option that could not be applied.
 */
#include "instance_probe.hpp"

#include <cstdio>

#include "common/json.hpp"

namespace qova::probe {

// Flushed at once because output to a pipe is buffered, and a reader waiting for the line would
// otherwise not see it while this process runs on.
void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace qova::probe

int main(int argc, char** argv) {
    using namespace qova;
    const std::vector<std::string> all = probe::arguments(argc, argv);
    if (all.size() < 2) return 2;
    const std::string& identifier = all[0];
    const std::string& mode = all[1];
    const std::vector<std::string> rest(all.begin() + 2, all.end());
    if (!probe::prepare(mode, rest)) return 2;

    auto instance = platform::acquire_single_instance(identifier, mode == "launch" ? rest : std::vector<std::string>());
    if (!instance) {
        const bool busy = instance.error().kind == platform::InstanceErrorKind::NotAnswering;
        probe::say(busy ? "not-answering" : "failed " + instance.error().detail);
        return 0;
    }
    // Success with a null instance: another process is running and has the arguments.
    if (!*instance) {
        probe::say("delivered");
        return 0;
    }
    if (mode == "launch") {
        probe::say("running");
        return 0;
    }
    return probe::serve(**instance, mode);
}
