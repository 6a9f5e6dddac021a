/*
 * Works out where per-user files belong on Linux, following the XDG variables. The folder
 * functions go through xdg_base, which turns to home_directory when a variable gives no usable
 * value. A missing home folder then surfaces differently: app_data_dir returns the failure, the
 * config, cache and download lookups settle on a path under /tmp, and log_file_path returns an
 * empty path. Of these folders, app_data_dir creates its own; the rest are just named.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include "common/app_identity.hpp"
#include "platform/app_data_dir.hpp"

namespace qova::platform {

namespace {

Result<std::filesystem::path> home_directory() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
    // An empty HOME counts as unset. The passwd entry is static storage owned by the C library, so
    // its folder is copied into a path at once.
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir) {
        return std::filesystem::path(entry->pw_dir);
    }
    return fail("neither HOME nor the user database names a home folder");
}

// XDG Base Directory: the variable's value, or the fallback under the home directory
// when it is unset or relative.
Result<std::filesystem::path> xdg_base(const char* variable, const char* fallback) {
    // With XDG_DATA_HOME=data, a relative value, and HOME=/home/user, the result is
    // /home/user/.local/share.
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
    // A folder that already exists is no error here, so repeated calls succeed.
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

// State that outlives a run but is no setting: XDG_STATE_HOME.
std::filesystem::path log_file_path() {
    auto base = xdg_base("XDG_STATE_HOME", ".local/state");
    if (!base) return {};
    return *base / APP_IDENTIFIER / "qova-pos.log";
}

// XDG user directories: XDG_DOWNLOAD_DIR in user-dirs.dirs, as "$HOME/..." or an
// absolute path; without it, the default the user-dirs tool would have written.
std::filesystem::path user_download_dir() {
    const auto home = home_directory().value_or(std::filesystem::path("/tmp"));
    // This lookup fails only when no home was found, so home is already /tmp and the result is
    // /tmp/.config.
    const auto config = xdg_base("XDG_CONFIG_HOME", ".config").value_or(home / ".config");
    std::ifstream dirs(config / "user-dirs.dirs");
    const std::string key = "XDG_DOWNLOAD_DIR=\"";
    for (std::string line; std::getline(dirs, line);) {
        // The size test rejects a line that is just the 18-character key: its last character is
        // the opening quote, and the length computed below would wrap around.
        if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
        const std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        // A value of $HOME/Files loses its first 6 characters and becomes Files under home. A
        // value of neither form is passed over and the search goes on.
        if (value.rfind("$HOME/", 0) == 0) return home / value.substr(6);
        if (!value.empty() && value.front() == '/') return value;
    }
    return home / "Downloads";
}

Result<std::filesystem::path> running_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail(error.message());
    return path;
}

}  // namespace qova::platform
