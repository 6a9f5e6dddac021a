/*
 * Replaces a file's contents so that a reader sees either the old file or the complete new one.
 * The new content goes to a temporary file in the same folder, is flushed, and is then renamed
 * over the target. A SaveTurn keyed by folder and file name covers the whole save, and the cleanup
 * of leftovers takes the same turn before deleting. Both paths find leftovers through
 * for_each_temp, which relies on the temporary name to tell which target it belongs to.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/file_replace.hpp"
#include "platform/interrupted_save_names.hpp"
#include "platform/linux/unique_fd.hpp"
#include "platform/save_turn.hpp"

namespace qova::platform {

namespace {

std::string os_error() { return std::strerror(errno); }

// The folder is known by its identity, so that two spellings of it share a turn.
std::string save_key(const std::filesystem::path& dir, std::string_view name) {
    struct stat info {};
    std::string key = ::stat(dir.c_str(), &info) == 0
                          ? "id " + std::to_string(info.st_dev) + " " + std::to_string(info.st_ino)
                          : "path " + dir.lexically_normal().string();
    // The file name is part of the key, so saves of different files in one folder do not wait for
    // each other.
    return key.append("/").append(name);
}

// unlink never follows a symbolic link and never removes a folder.
void remove_if_regular_file(const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::regular) {
        ::unlink(path.c_str());
    }
}

// The target passed to visit is valid for that call only, because it comes from strings local to
// the loop.
template <class Visit>
void for_each_temp(const std::filesystem::path& dir, Visit visit) {
    std::error_code error;
    // An unreadable folder, or an error midway, quietly ends the scan; the cleanup is best effort.
    for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        const std::string entry = it->path().filename().string();
        if (const auto target = target_of_temp(entry); !target.empty()) visit(it->path(), target);
    }
}

Status write_all_and_sync(int fd, std::string_view content, std::filesystem::perms permissions) {
    for (std::size_t written = 0; written < content.size();) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(n < 0 ? os_error() : "short write");
        written += static_cast<std::size_t>(n);
    }
    // The temporary file starts out private to its owner, as mkostemp creates it; the requested
    // mode is set once the content is complete.
    if (::fchmod(fd, static_cast<mode_t>(permissions)) != 0) return fail(os_error());
    if (::fsync(fd) != 0) return fail(os_error());
    return {};
}

}  // namespace

Status replace_file_contents(const std::filesystem::path& path, std::string_view content,
                             std::filesystem::perms permissions) {
    // A bare name such as notes.txt has an empty parent path, which could not be opened as a
    // folder.
    const auto dir_path = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::string name = path.filename().string();
    const SaveTurn turn(save_key(dir_path, name));
    // With the lock held, any temporary file of this target is left from a save that
    // was cut short.
    for_each_temp(dir_path, [&name](const std::filesystem::path& temp, std::string_view target) {
        // Leftovers of other targets stay, because their turns are not held here.
        if (target == name) remove_if_regular_file(temp);
    });

    std::string temp = (dir_path / temp_name_for(name, std::string(TEMP_RANDOM_LENGTH, 'X'))).string();
    // mkostemp overwrites the X characters in place, so from here on temp holds the real name that
    // rename and unlink need. Sharing the target's folder keeps the rename within one directory.
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) return fail(os_error());
    Status status = write_all_and_sync(fd.get(), content, permissions);
    // Each step runs only if the previous ones succeeded, so the first error is the one returned.
    // After a failed write the descriptor stays with its wrapper.
    if (status && ::close(fd.release()) != 0) status = fail(os_error());
    if (status && ::rename(temp.c_str(), path.c_str()) != 0) status = fail(os_error());
    if (!status) {
        ::unlink(temp.c_str());
        return status;
    }
    // The rename itself is durable once the directory is flushed.
    UniqueFd dir(::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return {};
}

void remove_interrupted_saves(const std::filesystem::path& dir) noexcept {
    for_each_temp(dir, [&dir](const std::filesystem::path& temp, std::string_view target) {
        // Taking the turn first keeps this from deleting the temporary file of a save still under
        // way. If that save has since renamed it, the file is gone and nothing is removed.
        const SaveTurn turn(save_key(dir, target));
        remove_if_regular_file(temp);
    });
}

}  // namespace qova::platform
