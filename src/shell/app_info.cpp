/*
 * Fills a new JSON object with the program's version, platform and architecture on each call.
 */
#include "shell/app_info.hpp"

#include "common/app_identity.hpp"

namespace qova::shell {

Json app_info() {
    Json info = Json::object();
    info["version"] = APP_VERSION;
    info["platform"] = BUILD_PLATFORM;
    info["arch"] = BUILD_ARCH;
    return info;
}

}  // namespace qova::shell
