#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "common/app_identity.hpp"
#include "platform/app_data_dir.hpp"

namespace qova::platform {

namespace {

Result<std::filesystem::path> home_directory() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir) {
        return std::filesystem::path(entry->pw_dir);
    }
    return fail("neither HOME nor the user database names a home folder");
}

// XDG Base Directory: the variable's value, or the fallback under the home directory
// when it is unset or relative.
Result<std::filesystem::path> xdg_base(const char* variable, const char* fallback) {
    if (const char* xdg = std::getenv(variable); xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
        return std::filesystem::path(xdg);
    }
    auto home = home_directory();
    if (!home) return home;
    return *home / fallback;
}

}  // namespace

Result<std::filesystem::path> app_data_dir() {
    auto base = xdg_base("XDG_DATA_HOME", ".local/share");
    if (!base) return base;
    const auto dir = *base / APP_IDENTIFIER;
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) return fail(error.message());
    return dir;
}

std::filesystem::path app_config_dir() {
    return xdg_base("XDG_CONFIG_HOME", ".config").value_or(std::filesystem::path("/tmp")) / APP_IDENTIFIER;
}

std::filesystem::path app_cache_dir() {
    return xdg_base("XDG_CACHE_HOME", ".cache").value_or(std::filesystem::path("/tmp")) / APP_IDENTIFIER;
}

Result<std::filesystem::path> running_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail(error.message());
    return path;
}

}  // namespace qova::platform
