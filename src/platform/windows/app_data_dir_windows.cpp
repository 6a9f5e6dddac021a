/*
 * Gives no real location: the two Result functions fail through not_available with a Windows name,
 * while the other three return an empty path and no error.
 */
#include "platform/app_data_dir.hpp"
#include "platform/windows/not_available.hpp"

namespace qova::platform {

using windows_backend::not_available;

Result<std::filesystem::path> app_data_dir() { return not_available("RoamingAppData"); }
std::filesystem::path app_config_dir() { return {}; }
std::filesystem::path app_cache_dir() { return {}; }
std::filesystem::path user_download_dir() { return {}; }
Result<std::filesystem::path> running_executable() { return not_available("GetModuleFileNameW"); }

}  // namespace qova::platform
