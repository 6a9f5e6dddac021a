#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "platform/shared/file_primitives.hpp"
#include "platform/windows/system_text.hpp"
#include "platform/windows/unique_handle.hpp"

namespace qova::platform::file_primitives {

namespace {

using windows_backend::last_error_text;
using windows_backend::UniqueHandle;

Status write_all_and_flush(const UniqueHandle& file, std::string_view content) {
    for (std::size_t written = 0; written < content.size();) {
        const auto piece = static_cast<DWORD>(std::min<std::size_t>(content.size() - written, 1u << 30));
        DWORD done = 0;
        if (!::WriteFile(file.get(), content.data() + written, piece, &done, nullptr)) return fail(last_error_text());
        if (done == 0) return fail("short write");
        written += done;
    }
    if (!::FlushFileBuffers(file.get())) return fail(last_error_text());
    return {};
}

}  // namespace

// By volume and file index: case, short names and a mapped drive all name one folder.
std::string folder_identity(const std::filesystem::path& dir) {
    UniqueHandle handle(::CreateFileW(dir.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle && ::GetFileInformationByHandle(handle.get(), &info)) {
        return "id " + std::to_string(info.dwVolumeSerialNumber) + " " + std::to_string(info.nFileIndexHigh) + " " +
               std::to_string(info.nFileIndexLow);
    }
    return "path " + windows_backend::to_utf8(dir.lexically_normal().wstring());
}

std::string file_name(const std::filesystem::path& path) { return windows_backend::to_utf8(path.filename().wstring()); }

// DeleteFileW never removes a folder; a reparse point (link or junction) is left too.
void remove_if_regular_file(const std::filesystem::path& path) noexcept {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return;
    ::DeleteFileW(path.c_str());
}

// Windows files carry no mode bits: `permissions` is not applied. The data folder sits
// in the user's own profile, whose access list already keeps other users out.
Result<CreateOutcome> write_new_file(const std::filesystem::path& path, std::string_view content,
                                     std::filesystem::perms) {
    UniqueHandle file(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        if (::GetLastError() == ERROR_FILE_EXISTS) return CreateOutcome::AlreadyThere;
        return fail(last_error_text());
    }
    if (auto status = write_all_and_flush(file, content); !status) return fail(status.error());
    if (!file.reset()) return fail(last_error_text());
    return CreateOutcome::Written;
}

std::string already_there_text() { return windows_backend::error_text(ERROR_FILE_EXISTS); }

// Virus scanners and the search indexer open new files for a moment; the rename waits
// for them a little rather than losing the save.
Status rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
    for (int attempt = 0;; ++attempt) {
        if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
        const DWORD error = ::GetLastError();
        if (attempt >= 20 || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)) {
            return fail(windows_backend::error_text(error));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

}  // namespace qova::platform::file_primitives
