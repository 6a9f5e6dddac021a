#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file_replace.hpp"
#include "platform/linux/unique_fd.hpp"

namespace qova::platform {

namespace {

std::string os_error() { return std::strerror(errno); }

Status write_all_and_sync(int fd, std::string_view content, std::filesystem::perms permissions) {
    for (std::size_t written = 0; written < content.size();) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(n < 0 ? os_error() : "short write");
        written += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, static_cast<mode_t>(permissions)) != 0) return fail(os_error());
    if (::fsync(fd) != 0) return fail(os_error());
    return {};
}

}  // namespace

Status replace_file_contents(const std::filesystem::path& path, std::string_view content,
                             std::filesystem::perms permissions) {
    std::string temp = path.string() + ".tmp-XXXXXX";
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) return fail(os_error());
    Status status = write_all_and_sync(fd.get(), content, permissions);
    if (status && ::close(fd.release()) != 0) status = fail(os_error());
    if (status && ::rename(temp.c_str(), path.c_str()) != 0) status = fail(os_error());
    if (!status) {
        ::unlink(temp.c_str());
        return status;
    }
    // The rename itself is durable once the directory is flushed.
    const auto dir_path = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    UniqueFd dir(::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return {};
}

}  // namespace qova::platform
