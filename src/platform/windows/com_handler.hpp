#pragma once

// WebView2 reports completions and events to small COM objects of the host's own. These
// wrap a C++ callable as one such object. An exception must never unwind into the
// engine: one that escapes the callable is swallowed here and the call reports E_FAIL.

#include <unknwn.h>

#include <atomic>
#include <functional>
#include <utility>

namespace qova::platform::windows_backend {

// The reference counting and interface lookup of a COM object of the host's own that
// implements one interface; the object is deleted with its last reference.
template <typename Interface, const IID& interface_id>
class ComObject : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, interface_id)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_references;
        if (left == 0) delete this;
        return left;
    }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;

private:
    std::atomic<ULONG> m_references{1};
};

template <typename Interface, const IID& interface_id, typename... Args>
class ComHandler final : public ComObject<Interface, interface_id> {
public:
    // The new handler with one reference, which the caller hands on (or releases).
    static Interface* make(std::function<void(Args...)> callback) { return new ComHandler(std::move(callback)); }

    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        try {
            m_callback(args...);
            return S_OK;
        } catch (...) {
            return E_FAIL;
        }
    }

private:
    explicit ComHandler(std::function<void(Args...)> callback) : m_callback(std::move(callback)) {}
    ~ComHandler() override = default;

    std::function<void(Args...)> m_callback;
};

}  // namespace qova::platform::windows_backend
