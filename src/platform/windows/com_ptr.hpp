#pragma once

// Owns one reference to a COM object and releases it on every path.

#include <unknwn.h>

#include <utility>

namespace qova::platform::windows_backend {

template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    // Takes a reference of its own.
    explicit ComPtr(T* object) : m_object(object) {
        if (m_object) m_object->AddRef();
    }
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr& other) : ComPtr(other.m_object) {}
    ComPtr& operator=(const ComPtr& other) {
        ComPtr copy(other);
        std::swap(m_object, copy.m_object);
        return *this;
    }
    ComPtr(ComPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            reset();
            m_object = std::exchange(other.m_object, nullptr);
        }
        return *this;
    }

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    // For calls that hand out a reference through an out parameter.
    T** put() {
        reset();
        return &m_object;
    }
    void reset() {
        if (m_object) std::exchange(m_object, nullptr)->Release();
    }

    // The same object under another of its interfaces, or empty.
    template <typename U>
    ComPtr<U> query(REFIID iid) const {
        ComPtr<U> other;
        if (m_object) m_object->QueryInterface(iid, reinterpret_cast<void**>(other.put()));
        return other;
    }

private:
    T* m_object = nullptr;
};

}  // namespace qova::platform::windows_backend
