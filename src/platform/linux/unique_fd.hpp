/*
 * A move-only holder for a file descriptor, with -1 as its empty state, in which moved-from and
 * released objects are left.
 */
#pragma once

#include <unistd.h>

#include <utility>

namespace qova::platform::linux_backend {

// Owns one file descriptor and closes it on every path.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    ~UniqueFd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            if (m_fd >= 0) ::close(m_fd);
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    // The caller must close the returned descriptor; the destructor then finds -1 and does
    // nothing.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

}  // namespace qova::platform::linux_backend
