#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/file_replace.hpp"
#include "platform/linux/unique_fd.hpp"

namespace qova::platform {

namespace {

std::string os_error() { return std::strerror(errno); }

// Temporary files are named `.<target>.qova-tmp-XXXXXX`. The leading dot keeps a
// half-written file out of file pickers; the program's own marker means that cleaning
// up can never take a user's file or another program's temporary, which a bare `.tmp`
// suffix could not promise. They stay next to the target because the rename must not
// cross file systems.
constexpr std::string_view TEMP_MARKER = ".qova-tmp-";
constexpr std::size_t TEMP_RANDOM_LENGTH = 6;  // mkostemp's XXXXXX

// The target's file name when `entry` is one of our temporary files, otherwise empty.
std::string_view target_of_temp(std::string_view entry) {
    const std::size_t suffix = TEMP_MARKER.size() + TEMP_RANDOM_LENGTH;
    if (entry.size() <= 1 + suffix || entry.front() != '.') return {};
    if (entry.substr(entry.size() - suffix, TEMP_MARKER.size()) != TEMP_MARKER) return {};
    const auto random = entry.substr(entry.size() - TEMP_RANDOM_LENGTH);
    // mkostemp draws from ASCII letters and digits only.
    const auto is_random_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    if (!std::all_of(random.begin(), random.end(), is_random_char)) return {};
    return entry.substr(1, entry.size() - 1 - suffix);
}

// Saves of one file take turns, so that one save clearing the file's stale temporary
// files can never remove the one another thread is about to rename. The folder is known
// by its identity, so that two spellings of it share a lock.
class SaveLock {
public:
    SaveLock(const std::filesystem::path& dir, std::string_view name) {
        struct stat info {};
        std::string key = ::stat(dir.c_str(), &info) == 0
                              ? "id " + std::to_string(info.st_dev) + " " + std::to_string(info.st_ino)
                              : "path " + dir.lexically_normal().string();
        key.append("/").append(name);
        {
            std::lock_guard guard(table().mutex);
            m_entry = table().entries.try_emplace(std::move(key)).first;
            ++m_entry->second.users;
        }
        m_entry->second.mutex.lock();
    }
    ~SaveLock() {
        m_entry->second.mutex.unlock();
        std::lock_guard guard(table().mutex);
        if (--m_entry->second.users == 0) table().entries.erase(m_entry);
    }
    SaveLock(const SaveLock&) = delete;
    SaveLock& operator=(const SaveLock&) = delete;

private:
    struct Entry {
        std::mutex mutex;
        std::size_t users = 0;
    };
    struct Table {
        std::mutex mutex;
        std::map<std::string, Entry> entries;
    };
    static Table& table() {
        static Table instance;
        return instance;
    }

    std::map<std::string, Entry>::iterator m_entry;
};

// unlink never follows a symbolic link and never removes a folder.
void remove_if_regular_file(const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::regular) {
        ::unlink(path.c_str());
    }
}

template <class Visit>
void for_each_temp(const std::filesystem::path& dir, Visit visit) {
    std::error_code error;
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
    if (::fchmod(fd, static_cast<mode_t>(permissions)) != 0) return fail(os_error());
    if (::fsync(fd) != 0) return fail(os_error());
    return {};
}

}  // namespace

Status replace_file_contents(const std::filesystem::path& path, std::string_view content,
                             std::filesystem::perms permissions) {
    const auto dir_path = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::string name = path.filename().string();
    const SaveLock lock(dir_path, name);
    // With the lock held, any temporary file of this target is left from a save that
    // was cut short.
    for_each_temp(dir_path, [&name](const std::filesystem::path& temp, std::string_view target) {
        if (target == name) remove_if_regular_file(temp);
    });

    std::string temp = (dir_path / ("." + name)).string();
    temp.append(TEMP_MARKER).append(TEMP_RANDOM_LENGTH, 'X');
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
    UniqueFd dir(::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return {};
}

void remove_interrupted_saves(const std::filesystem::path& dir) noexcept {
    for_each_temp(dir, [&dir](const std::filesystem::path& temp, std::string_view target) {
        const SaveLock lock(dir, target);
        remove_if_regular_file(temp);
    });
}

}  // namespace qova::platform
