#include <windows.h>

#include <chrono>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#include "platform/file_replace.hpp"
#include "platform/interrupted_save_names.hpp"
#include "platform/save_turn.hpp"
#include "platform/windows/system_text.hpp"
#include "platform/windows/unique_handle.hpp"

namespace qova::platform {

namespace {

using windows_backend::last_error_text;
using windows_backend::UniqueHandle;

std::string utf8_name(const std::filesystem::path& path) { return windows_backend::to_utf8(path.filename().wstring()); }

// The folder is known by its volume and file index, so that two spellings of it (case,
// short names, a mapped drive) share a turn.
std::string save_key(const std::filesystem::path& dir, std::string_view name) {
    std::string key;
    UniqueHandle handle(::CreateFileW(dir.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle && ::GetFileInformationByHandle(handle.get(), &info)) {
        key = "id " + std::to_string(info.dwVolumeSerialNumber) + " " + std::to_string(info.nFileIndexHigh) + " " +
              std::to_string(info.nFileIndexLow);
    } else {
        key = "path " + windows_backend::to_utf8(dir.lexically_normal().wstring());
    }
    return key.append("/").append(name);
}

// DeleteFileW never removes a folder; a symbolic link or junction is left alone too,
// so that a link named like a leftover cannot make the sweep reach anything else.
void remove_if_regular_file(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return;
    ::DeleteFileW(path.c_str());
}

template <class Visit>
void for_each_temp(const std::filesystem::path& dir, Visit visit) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        const std::string entry = utf8_name(it->path());
        if (const auto target = target_of_temp(entry); !target.empty()) visit(it->path(), target);
    }
}

std::string random_part() {
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, TEMP_RANDOM_CHARS.size() - 1);
    std::string random;
    for (std::size_t i = 0; i < TEMP_RANDOM_LENGTH; ++i) random += TEMP_RANDOM_CHARS[pick(generator)];
    return random;
}

// A new temporary file, never one that is there already (as mkostemp).
Result<UniqueHandle> create_temp(const std::filesystem::path& dir, std::string_view name, std::filesystem::path& temp) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = dir / std::filesystem::u8path(temp_name_for(name, random_part()));
        UniqueHandle file(
            ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file) return file;
        if (::GetLastError() != ERROR_FILE_EXISTS) return fail(last_error_text());
    }
    return fail(windows_backend::error_text(ERROR_FILE_EXISTS));
}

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

// Virus scanners and the search indexer open new files for a moment; the rename waits
// for them a little rather than losing the save.
bool move_over(const std::filesystem::path& from, const std::filesystem::path& to) {
    for (int attempt = 0;; ++attempt) {
        if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
        const DWORD error = ::GetLastError();
        if (attempt >= 20 || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

}  // namespace

// Windows files carry no mode bits: `permissions` is not applied. The data folder sits
// in the user's own profile, whose access list already keeps other users out.
Status replace_file_contents(const std::filesystem::path& path, std::string_view content, std::filesystem::perms) {
    const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::string name = utf8_name(path);
    const SaveTurn turn(save_key(dir, name));
    // During our turn, any temporary file of this target is left from a save that was
    // cut short.
    for_each_temp(dir, [&name](const std::filesystem::path& temp, std::string_view target) {
        if (target == name) remove_if_regular_file(temp);
    });

    std::filesystem::path temp;
    auto file = create_temp(dir, name, temp);
    if (!file) return fail(file.error());
    Status status = write_all_and_flush(*file, content);
    if (status && !file->reset()) status = fail(last_error_text());
    if (status && !move_over(temp, path)) status = fail(last_error_text());
    if (!status) {
        file->reset();
        ::DeleteFileW(temp.c_str());
    }
    return status;
}

void remove_interrupted_saves(const std::filesystem::path& dir) noexcept {
    for_each_temp(dir, [&dir](const std::filesystem::path& temp, std::string_view target) {
        const SaveTurn turn(save_key(dir, target));
        remove_if_regular_file(temp);
    });
}

}  // namespace qova::platform
