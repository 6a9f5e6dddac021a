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
    return fail("tidak dapat menentukan folder rumah pengguna");
}

}  // namespace

// XDG Base Directory: $XDG_DATA_HOME, or ~/.local/share when it is unset or relative.
Result<std::filesystem::path> app_data_dir() {
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
        base = xdg;
    } else {
        auto home = home_directory();
        if (!home) return home;
        base = *home / ".local" / "share";
    }
    const auto dir = base / APP_IDENTIFIER;
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) return fail(error.message());
    return dir;
}

}  // namespace qova::platform
