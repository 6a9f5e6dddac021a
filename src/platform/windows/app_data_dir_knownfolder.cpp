#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

#include <string>
#include <system_error>

#include "common/app_identity.hpp"
#include "platform/app_data_dir.hpp"
#include "platform/windows/system_text.hpp"
#include "platform/windows/unique_handle.hpp"

namespace qova::platform {

// The roaming profile follows the cashier between machines of a domain, and with it the
// printer settings and PIN accounts.
Result<std::filesystem::path> app_data_dir() {
    // The shell hands out the path in memory the caller frees with CoTaskMemFree.
    windows_backend::CoTaskMemText roaming;
    const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, roaming.out());
    if (FAILED(result)) return fail(windows_backend::error_text(static_cast<DWORD>(result)));
    const auto dir = std::filesystem::path(roaming.get()) / std::string(APP_IDENTIFIER);
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) return fail(error.message());
    return dir;
}

namespace {

// A known folder, or an empty path when the system has none for this user.
std::filesystem::path known_folder(REFKNOWNFOLDERID id) {
    windows_backend::CoTaskMemText folder;
    if (FAILED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, folder.out()))) return {};
    return std::filesystem::path(folder.get());
}

std::filesystem::path under_identifier(const std::filesystem::path& folder) {
    return folder.empty() ? folder : folder / std::string(APP_IDENTIFIER);
}

}  // namespace

// The window's geometry follows the cashier like the settings do; the webview's profile
// and caches stay on the machine.
std::filesystem::path app_config_dir() { return under_identifier(known_folder(FOLDERID_RoamingAppData)); }
std::filesystem::path app_cache_dir() { return under_identifier(known_folder(FOLDERID_LocalAppData)); }
std::filesystem::path user_download_dir() { return known_folder(FOLDERID_Downloads); }

// On the machine, beside the webview's profile: a log is about this till.
std::filesystem::path log_file_path() {
    const auto dir = under_identifier(known_folder(FOLDERID_LocalAppData));
    return dir.empty() ? dir : dir / "logs" / "qova-pos.log";
}

Result<std::filesystem::path> running_executable() {
    // A path may be longer than MAX_PATH; the buffer grows until the whole path fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return fail(windows_backend::last_error_text());
        if (length < path.size()) {
            path.resize(length);
            return std::filesystem::path(path);
        }
        if (path.size() >= 32768) return fail("the program's path is longer than Windows allows");
        path.resize(path.size() * 2);
    }
}

}  // namespace qova::platform
