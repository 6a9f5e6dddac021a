#pragma once

// Every system resource the Windows backends take lives in one of these owners, so that
// every path releases what it took. One template; each kind of resource names how the
// system releases it and which values mean "none".

#include <windows.h>

#include <string>
#include <utility>

namespace qova::platform::windows_backend {

template <class Kind>
class UniqueResource {
public:
    using Value = typename Kind::Value;

    UniqueResource() = default;
    explicit UniqueResource(Value value) : m_value(value) {}
    ~UniqueResource() { reset(); }
    UniqueResource(UniqueResource&& other) noexcept : m_value(std::exchange(other.m_value, Value{})) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) {
            reset();
            m_value = std::exchange(other.m_value, Value{});
        }
        return *this;
    }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;

    explicit operator bool() const { return Kind::valid(m_value); }
    Value get() const { return m_value; }
    // For the functions that hand a new resource out through a pointer.
    Value* out() {
        reset();
        return &m_value;
    }
    // Releases now and reports whether releasing worked.
    bool reset() {
        const bool released = !*this || Kind::release(m_value);
        m_value = Value{};
        return released;
    }

private:
    Value m_value{};
};

// CreateFileW reports failure with INVALID_HANDLE_VALUE, most other calls with null;
// both mean none.
struct KernelHandleKind {
    using Value = HANDLE;
    static bool valid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
    static bool release(HANDLE handle) { return ::CloseHandle(handle) != 0; }
};
using UniqueHandle = UniqueResource<KernelHandleKind>;

struct RegistryKeyKind {
    using Value = HKEY;
    static bool valid(HKEY key) { return key != nullptr && key != static_cast<HKEY>(INVALID_HANDLE_VALUE); }
    static bool release(HKEY key) { return ::RegCloseKey(key) == ERROR_SUCCESS; }
};
using RegistryKey = UniqueResource<RegistryKeyKind>;

// Memory the security and message functions hand out for LocalFree.
template <class Pointer>
struct LocalMemoryKind {
    using Value = Pointer;
    static bool valid(Pointer memory) { return memory != nullptr; }
    static bool release(Pointer memory) { return ::LocalFree(memory) == nullptr; }
};
template <class Pointer>
using LocalMemory = UniqueResource<LocalMemoryKind<Pointer>>;

// Text the shell and the web engine hand out for CoTaskMemFree.
struct CoTaskMemTextKind {
    using Value = wchar_t*;
    static bool valid(const wchar_t* text) { return text != nullptr; }
    static bool release(wchar_t* text) {
        ::CoTaskMemFree(text);
        return true;
    }
};
using CoTaskMemText = UniqueResource<CoTaskMemTextKind>;

inline std::wstring_view view(const CoTaskMemText& text) {
    return text ? std::wstring_view(text.get()) : std::wstring_view();
}

}  // namespace qova::platform::windows_backend
