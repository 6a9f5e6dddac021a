/*
 * File operations built directly on POSIX calls: identifying a folder, creating a file that must
 * not exist yet, deleting a regular file and renaming one file over another. Content is written,
 * given its permissions and flushed through one helper before success is reported. Failures come
 * back as the system's error text, while an existing file is an outcome of its own.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/linux/unique_fd.hpp"
#include "platform/shared/file_primitives.hpp"

namespace qova::platform::file_primitives {

namespace {

using linux_backend::UniqueFd;

// Reads errno, so call it before another system call can overwrite the value.
std::string os_error() { return std::strerror(errno); }

Status write_all_and_sync(int fd, std::string_view content, std::filesystem::perms permissions) {
    // write may accept part of the data: if 4 of 10 bytes go through, the next round offers the
    // remaining 6 from offset 4.
    for (std::size_t written = 0; written < content.size();) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 sets no errno, and retrying it could loop forever, so it gets its own
        // text.
        if (n <= 0) return fail(n < 0 ? os_error() : "short write");
        written += static_cast<std::size_t>(n);
    }
    // fchmod is not narrowed by the umask, unlike the mode given to open. It comes before fsync so
    // that the flush covers the permissions too.
    if (::fchmod(fd, static_cast<mode_t>(permissions)) != 0) return fail(os_error());
    if (::fsync(fd) != 0) return fail(os_error());
    return {};
}

}  // namespace

// Device and inode numbers match for two spellings of one folder. If stat fails, the normalised
// path stands in, and the id and path prefixes keep the two forms from colliding.
std::string folder_identity(const std::filesystem::path& dir) {
    struct stat info {};
    return ::stat(dir.c_str(), &info) == 0 ? "id " + std::to_string(info.st_dev) + " " + std::to_string(info.st_ino)
                                           : "path " + dir.lexically_normal().string();
}

std::string file_name(const std::filesystem::path& path) { return path.filename().string(); }

// unlink never follows a symbolic link and never removes a folder.
void remove_if_regular_file(const std::filesystem::path& path) noexcept {
    std::error_code error;
    if (std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::regular) {
        ::unlink(path.c_str());
    }
}

Result<CreateOutcome> write_new_file(const std::filesystem::path& path, std::string_view content,
                                     std::filesystem::perms permissions) {
    // Readable by nobody else until the content and its permissions are in place.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        // O_EXCL makes the existence check and the creation one step, so of two competing creators
        // one gets EEXIST.
        if (errno == EEXIST) return CreateOutcome::AlreadyThere;
        return fail(os_error());
    }
    if (auto status = write_all_and_sync(fd.get(), content, permissions); !status) return fail(status.error());
    // Closed by hand because close can still report a write error.
    if (::close(fd.release()) != 0) return fail(os_error());
    return CreateOutcome::Written;
}

std::string already_there_text() { return std::strerror(EEXIST); }

Status rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(os_error());
    // The rename itself is durable once the folder is flushed.
    const auto dir = to.has_parent_path() ? to.parent_path() : std::filesystem::path(".");
    UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failed flush is not reported, since the new name is already in place.
    if (folder.get() >= 0) ::fsync(folder.get());
    return {};
}

}  // namespace qova::platform::file_primitives
