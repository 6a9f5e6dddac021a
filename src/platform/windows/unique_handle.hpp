#pragma once

#include <windows.h>

#include <utility>

namespace qova::platform::windows_backend {

// Owns one kernel handle and closes it on every path. CreateFileW reports failure with
// INVALID_HANDLE_VALUE, most other calls with null; both count as empty.
class UniqueHandle {
public:
    explicit UniqueHandle(HANDLE handle = nullptr) : m_handle(handle) {}
    ~UniqueHandle() { close(); }
    UniqueHandle(UniqueHandle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            close();
            m_handle = std::exchange(other.m_handle, nullptr);
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    explicit operator bool() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return m_handle; }
    // Closes now and reports whether closing worked.
    bool reset() {
        const bool closed = !*this || ::CloseHandle(m_handle) != 0;
        m_handle = nullptr;
        return closed;
    }

private:
    void close() {
        if (*this) ::CloseHandle(m_handle);
    }

    HANDLE m_handle;
};

}  // namespace qova::platform::windows_backend
