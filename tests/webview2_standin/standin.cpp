// A stand-in for WebView2Loader.dll, for tests of the shell's WebView2 host where no
// WebView2 Runtime can run. It implements, over the SDK's own interface declarations,
// only the environment, controller, webview and event objects the host uses.
//
// QOVA_WEBVIEW2_STANDIN names a folder. Everything the host asks is appended to
// `journal.jsonl` there, one JSON object a line. Each file `command-*.json` that a test
// puts there is one event to raise (read, then deleted, in name order, on the UI thread
// the host created the environment on). QOVA_WEBVIEW2_STANDIN_NO_RUNTIME makes the
// loader say that no runtime is installed. QOVA_WEBVIEW2_STANDIN_FAIL names one call the
// engine refuses, by its name in the SDK (`add_NavigationStarting`), a frame's or a
// download's with `Frame.` or `Download.` before it; with `:later` after the name, the
// call is taken and its completion reports the failure instead.

#include <WebView2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "webview2_stubs.hpp"

namespace {

using Json = nlohmann::json;

// --- Text and the journal --------------------------------------------------------------

std::string utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring wide(std::string_view text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

std::string safe(LPCWSTR text) { return text ? utf8(text) : std::string(); }

HRESULT hand_out(std::string_view text, LPWSTR* out) {
    if (out == nullptr) return E_POINTER;
    const std::wstring value = wide(text);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((value.size() + 1) * sizeof(wchar_t)));
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::copy(value.begin(), value.end(), copy);
    copy[value.size()] = L'\0';
    *out = copy;
    return S_OK;
}

std::filesystem::path folder() {
    const char* dir = std::getenv("QOVA_WEBVIEW2_STANDIN");
    return dir ? std::filesystem::path(dir) : std::filesystem::path();
}

void record(const Json& entry) {
    if (folder().empty()) return;
    std::ofstream journal(folder() / "journal.jsonl", std::ios::app | std::ios::binary);
    journal << entry.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
}

// The failure the test asked `call` to report now, and the one its completion reports.
struct Refusal {
    HRESULT now = S_OK;
    HRESULT later = S_OK;
};

Refusal refusal(std::string_view call) {
    const char* named = std::getenv("QOVA_WEBVIEW2_STANDIN_FAIL");
    if (named == nullptr) return {};
    const std::string_view wanted = named;
    if (!wanted.starts_with(call)) return {};
    const std::string_view when = wanted.substr(call.size());
    if (!when.empty() && when != ":later") return {};
    record({{"event", "refused"}, {"call", std::string(wanted)}});
    return when.empty() ? Refusal{E_FAIL, S_OK} : Refusal{S_OK, E_FAIL};
}

// --- COM plumbing -----------------------------------------------------------------------

template <typename Base, const IID&... iids>
class Com : public Base {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || (IsEqualIID(iid, iids) || ...)) {
            *out = static_cast<Base*>(this);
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
    virtual ~Com() = default;

private:
    std::atomic<ULONG> m_references{1};
};

template <typename T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* p, bool add = true) : m_p(p) {
        if (m_p && add) m_p->AddRef();
    }
    Ref(const Ref& o) : Ref(o.m_p) {}
    Ref& operator=(const Ref& o) {
        Ref copy(o);
        std::swap(m_p, copy.m_p);
        return *this;
    }
    ~Ref() {
        if (m_p) m_p->Release();
    }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};

// Handlers the host registered for one event, by token. `call` is the registration's
// name, by which a test may have it refused.
template <typename Handler>
class Handlers {
public:
    explicit Handlers(std::string call) : m_call(std::move(call)) {}
    HRESULT add(Handler* handler, EventRegistrationToken* token) {
        if (handler == nullptr || token == nullptr) return E_POINTER;
        if (const HRESULT refused = refusal(m_call).now; FAILED(refused)) return refused;
        token->value = ++m_next;
        m_list.emplace_back(token->value, Ref<Handler>(handler));
        return S_OK;
    }
    HRESULT remove(EventRegistrationToken token) {
        std::erase_if(m_list, [&](const auto& entry) { return entry.first == token.value; });
        return S_OK;
    }
    bool empty() const { return m_list.empty(); }
    // Copies first: a handler may remove itself.
    template <typename... Args>
    void raise(Args... args) {
        auto list = m_list;
        for (auto& [token, handler] : list) {
            if (FAILED(handler->Invoke(args...))) record({{"event", "handler_failed"}});
        }
    }

private:
    std::string m_call;
    std::int64_t m_next = 0;
    std::vector<std::pair<std::int64_t, Ref<Handler>>> m_list;
};

// Work the real engine would do later, on the UI thread's message loop.
std::deque<std::function<void()>> g_later;
void later(std::function<void()> task) { g_later.push_back(std::move(task)); }

// --- Event arguments --------------------------------------------------------------------

// Every navigation has an id of its own, which its completion names again.
UINT64 g_navigation_ids = 0;

class NavigationArgs final
    : public Com<StubICoreWebView2NavigationStartingEventArgs, IID_ICoreWebView2NavigationStartingEventArgs> {
public:
    NavigationArgs(std::string uri, bool user) : m_uri(std::move(uri)), m_user(user), m_id(++g_navigation_ids) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return hand_out(m_uri, uri); }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
        *user = m_user;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) override {
        *redirected = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
        *cancel = m_cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        m_cancel = cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        *id = m_id;
        return S_OK;
    }
    bool cancelled() const { return m_cancel != FALSE; }
    UINT64 id() const { return m_id; }

private:
    std::string m_uri;
    BOOL m_user;
    UINT64 m_id;
    BOOL m_cancel = FALSE;
};

// WebView2 reference, ICoreWebView2NavigationCompletedEventArgs: IsSuccess is "true when
// the navigation is successful; false for a navigation that ended up in an error page";
// WebErrorStatus is "the error code if the navigation failed".
class CompletedArgs final
    : public Com<StubICoreWebView2NavigationCompletedEventArgs, IID_ICoreWebView2NavigationCompletedEventArgs> {
public:
    CompletedArgs(UINT64 id, COREWEBVIEW2_WEB_ERROR_STATUS status, bool success)
        : m_id(id), m_status(status), m_success(success) {}
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override {
        *success = m_success ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
        *status = m_status;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        *id = m_id;
        return S_OK;
    }

private:
    UINT64 m_id;
    COREWEBVIEW2_WEB_ERROR_STATUS m_status;
    bool m_success;
};

class FrameInfo final : public Com<StubICoreWebView2FrameInfo, IID_ICoreWebView2FrameInfo> {
public:
    FrameInfo(std::string name, std::string source) : m_name(std::move(name)), m_source(std::move(source)) {}
    HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* out) override { return hand_out(m_name, out); }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return hand_out(m_source, out); }

private:
    std::string m_name;
    std::string m_source;
};

class FrameInfoIterator final
    : public Com<StubICoreWebView2FrameInfoCollectionIterator, IID_ICoreWebView2FrameInfoCollectionIterator> {
public:
    explicit FrameInfoIterator(std::vector<Ref<FrameInfo>> frames) : m_frames(std::move(frames)) {}
    HRESULT STDMETHODCALLTYPE get_HasCurrent(BOOL* has) override {
        *has = m_at < m_frames.size() ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurrent(ICoreWebView2FrameInfo** out) override {
        if (m_at >= m_frames.size()) return E_INVALIDARG;
        m_frames[m_at]->AddRef();
        *out = m_frames[m_at].get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has) override {
        ++m_at;
        return get_HasCurrent(has);
    }

private:
    std::vector<Ref<FrameInfo>> m_frames;
    size_t m_at = 0;
};

class FrameInfos final : public Com<StubICoreWebView2FrameInfoCollection, IID_ICoreWebView2FrameInfoCollection> {
public:
    explicit FrameInfos(std::vector<Ref<FrameInfo>> frames) : m_frames(std::move(frames)) {}
    HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2FrameInfoCollectionIterator** out) override {
        *out = new FrameInfoIterator(m_frames);
        return S_OK;
    }

private:
    std::vector<Ref<FrameInfo>> m_frames;
};

class FailedArgs final : public Com<StubICoreWebView2ProcessFailedEventArgs2, IID_ICoreWebView2ProcessFailedEventArgs,
                                    IID_ICoreWebView2ProcessFailedEventArgs2> {
public:
    FailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind, COREWEBVIEW2_PROCESS_FAILED_REASON reason,
               std::vector<Ref<FrameInfo>> frames)
        : m_kind(kind), m_reason(reason), m_frames(std::move(frames)) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
        *kind = m_kind;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* reason) override {
        *reason = m_reason;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ExitCode(int* code) override {
        // WebView2 reference, get_ExitCode: "always STILL_ACTIVE (259) when
        // ProcessFailedKind is COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE".
        *code = m_kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE ? 259 : 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_FrameInfosForFailedProcess(ICoreWebView2FrameInfoCollection** out) override {
        *out = new FrameInfos(m_frames);
        return S_OK;
    }

private:
    COREWEBVIEW2_PROCESS_FAILED_KIND m_kind;
    COREWEBVIEW2_PROCESS_FAILED_REASON m_reason;
    std::vector<Ref<FrameInfo>> m_frames;
};

class MessageArgs final
    : public Com<StubICoreWebView2WebMessageReceivedEventArgs, IID_ICoreWebView2WebMessageReceivedEventArgs> {
public:
    MessageArgs(std::string source, Json message) : m_source(std::move(source)), m_message(std::move(message)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return hand_out(m_source, source); }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override { return hand_out(m_message.dump(), json); }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
        if (!m_message.is_string()) return E_INVALIDARG;
        return hand_out(m_message.get<std::string>(), text);
    }

private:
    std::string m_source;
    Json m_message;
};

class NewWindowArgs final
    : public Com<StubICoreWebView2NewWindowRequestedEventArgs, IID_ICoreWebView2NewWindowRequestedEventArgs> {
public:
    NewWindowArgs(std::string uri, bool user) : m_uri(std::move(uri)), m_user(user) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return hand_out(m_uri, uri); }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
        *user = m_user;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        m_handled = handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
        *handled = m_handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override {
        m_new_window = true;
        return S_OK;
    }
    bool handled() const { return m_handled != FALSE; }
    bool new_window() const { return m_new_window; }

private:
    std::string m_uri;
    BOOL m_user;
    BOOL m_handled = FALSE;
    bool m_new_window = false;
};

class Download final : public Com<StubICoreWebView2DownloadOperation, IID_ICoreWebView2DownloadOperation> {
public:
    explicit Download(std::string uri) : m_uri(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return hand_out(m_uri, uri); }
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* state) override {
        *state = m_state;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler* handler,
                                               EventRegistrationToken* token) override {
        return m_changed.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken token) override {
        return m_changed.remove(token);
    }
    void finish(COREWEBVIEW2_DOWNLOAD_STATE state) {
        m_state = state;
        m_changed.raise(static_cast<ICoreWebView2DownloadOperation*>(this), static_cast<IUnknown*>(nullptr));
    }

private:
    std::string m_uri;
    COREWEBVIEW2_DOWNLOAD_STATE m_state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
    Handlers<ICoreWebView2StateChangedEventHandler> m_changed{"Download.add_StateChanged"};
};

class DownloadArgs final
    : public Com<StubICoreWebView2DownloadStartingEventArgs, IID_ICoreWebView2DownloadStartingEventArgs> {
public:
    DownloadArgs(Download* download, std::string path) : m_download(download), m_path(std::move(path)) {}
    HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** out) override {
        m_download->AddRef();
        *out = m_download.get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
        *cancel = m_cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        m_cancel = cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override { return hand_out(m_path, path); }
    HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) override {
        m_path = safe(path);
        return S_OK;
    }
    bool cancelled() const { return m_cancel != FALSE; }
    const std::string& path() const { return m_path; }

private:
    Ref<Download> m_download;
    std::string m_path;
    BOOL m_cancel = FALSE;
};

class Request final : public Com<StubICoreWebView2WebResourceRequest, IID_ICoreWebView2WebResourceRequest> {
public:
    explicit Request(std::string uri) : m_uri(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return hand_out(m_uri, uri); }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return hand_out("GET", method); }

private:
    std::string m_uri;
};

class Response final : public Com<StubICoreWebView2WebResourceResponse, IID_ICoreWebView2WebResourceResponse> {
public:
    Response(int status, std::string reason, std::string headers, std::string body)
        : status(status), reason(std::move(reason)), headers(std::move(headers)), body(std::move(body)) {}
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* code) override {
        *code = status;
        return S_OK;
    }
    int status;
    std::string reason;
    std::string headers;
    std::string body;
};

class ResourceArgs final
    : public Com<StubICoreWebView2WebResourceRequestedEventArgs, IID_ICoreWebView2WebResourceRequestedEventArgs> {
public:
    explicit ResourceArgs(std::string uri) : m_request(new Request(std::move(uri)), false) {}
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
        m_request->AddRef();
        *out = m_request.get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
        // Only the stand-in's own responses are ever handed back.
        m_response = Ref<Response>(static_cast<Response*>(response));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
        *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
        return S_OK;
    }
    const Ref<Response>& response() const { return m_response; }

private:
    Ref<Request> m_request;
    Ref<Response> m_response;
};

// --- Frames -----------------------------------------------------------------------------

class Frame final : public Com<StubICoreWebView2Frame2, IID_ICoreWebView2Frame, IID_ICoreWebView2Frame2> {
public:
    explicit Frame(std::string name) : name(std::move(name)) {}
    HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* out) override { return hand_out(name, out); }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2FrameWebMessageReceivedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
        record({{"call", "Frame.add_WebMessageReceived"}, {"frame", name}});
        return messages.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
        return messages.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_Destroyed(ICoreWebView2FrameDestroyedEventHandler* handler,
                                            EventRegistrationToken* token) override {
        return destroyed.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_Destroyed(EventRegistrationToken token) override {
        return destroyed.remove(token);
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) override {
        record({{"call", "PostWebMessageAsString"}, {"target", name}, {"message", safe(message)}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR message) override {
        record({{"call", "PostWebMessageAsJson"}, {"target", name}, {"message", safe(message)}});
        return S_OK;
    }

    std::string name;
    Handlers<ICoreWebView2FrameWebMessageReceivedEventHandler> messages{"Frame.add_WebMessageReceived"};
    Handlers<ICoreWebView2FrameDestroyedEventHandler> destroyed{"Frame.add_Destroyed"};
};

class FrameArgs final : public Com<StubICoreWebView2FrameCreatedEventArgs, IID_ICoreWebView2FrameCreatedEventArgs> {
public:
    explicit FrameArgs(Frame* frame) : m_frame(frame) {}
    HRESULT STDMETHODCALLTYPE get_Frame(ICoreWebView2Frame** out) override {
        m_frame->AddRef();
        *out = m_frame.get();
        return S_OK;
    }

private:
    Ref<Frame> m_frame;
};

// --- Settings, webview, controller, environment -----------------------------------------

#define QOVA_RECORDED_SETTING(name)                                           \
    HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override {               \
        record({{"call", "Settings.put_" #name}, {"value", value != FALSE}}); \
        return S_OK;                                                          \
    }                                                                         \
    HRESULT STDMETHODCALLTYPE get_##name(BOOL* value) override {              \
        *value = TRUE;                                                        \
        return S_OK;                                                          \
    }

class Settings final : public Com<StubICoreWebView2Settings, IID_ICoreWebView2Settings> {
public:
    QOVA_RECORDED_SETTING(IsScriptEnabled)
    QOVA_RECORDED_SETTING(IsWebMessageEnabled)
    QOVA_RECORDED_SETTING(AreDefaultScriptDialogsEnabled)
    QOVA_RECORDED_SETTING(IsStatusBarEnabled)
    QOVA_RECORDED_SETTING(AreDevToolsEnabled)
    QOVA_RECORDED_SETTING(AreDefaultContextMenusEnabled)
    QOVA_RECORDED_SETTING(AreHostObjectsAllowed)
    QOVA_RECORDED_SETTING(IsZoomControlEnabled)
    QOVA_RECORDED_SETTING(IsBuiltInErrorPageEnabled)
};

class Environment;

class WebView final : public Com<StubICoreWebView2_4, IID_ICoreWebView2, IID_ICoreWebView2_2, IID_ICoreWebView2_3,
                                 IID_ICoreWebView2_4> {
public:
    explicit WebView(HWND parent) : parent(parent) {}

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
        *out = new Settings();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override { return hand_out(source, uri); }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        const std::string target = safe(uri);
        record({{"call", "Navigate"}, {"uri", target}});
        if (closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        later([this, self = Ref<WebView>(this), target] { navigate(target, false); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        record({{"call", "AddScriptToExecuteOnDocumentCreated"}, {"script", safe(script)}});
        const Refusal refused = refusal("AddScriptToExecuteOnDocumentCreated");
        if (FAILED(refused.now)) return refused.now;
        if (handler) {
            Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done(handler);
            const std::wstring id = std::to_wstring(++m_scripts);
            later(
                [done, id, result = refused.later] { done->Invoke(result, SUCCEEDED(result) ? id.c_str() : nullptr); });
        }
        return S_OK;
    }
    // WebView2 reference, BrowserProcessExited: "The WebView automatically moves to the
    // Closed state"; Controller.Close: the WebView is closed. A closed webview does nothing.
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                            ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
        record({{"call", "ExecuteScript"}, {"script", safe(script)}, {"closed", closed}});
        if (closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        if (handler) {
            Ref<ICoreWebView2ExecuteScriptCompletedHandler> done(handler);
            // A script waits for a page that does not answer, and runs once it does.
            if (m_hung) {
                m_held.push_back(done);
            } else {
                later([done] { done->Invoke(S_OK, L"0"); });
            }
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reload() override {
        record({{"call", "Reload"}, {"closed", closed}});
        if (closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        later([this, self = Ref<WebView>(this), target = source] { navigate(target, false); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                                EventRegistrationToken* t) override {
        return m_failed.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken t) override { return m_failed.remove(t); }
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                      EventRegistrationToken* t) override {
        return m_completed.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken t) override {
        return m_completed.remove(t);
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) override {
        record({{"call", "PostWebMessageAsString"}, {"target", "main"}, {"message", safe(message)}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR message) override {
        record({{"call", "PostWebMessageAsJson"}, {"target", "main"}, {"message", safe(message)}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        record({{"call", "AddWebResourceRequestedFilter"}, {"uri", safe(uri)}, {"context", static_cast<int>(context)}});
        if (const HRESULT refused = refusal("AddWebResourceRequestedFilter").now; FAILED(refused)) return refused;
        m_filters.push_back(safe(uri));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                     EventRegistrationToken* t) override {
        return m_navigation.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken t) override {
        return m_navigation.remove(t);
    }
    HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                          EventRegistrationToken* t) override {
        return m_frame_navigation.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken t) override {
        return m_frame_navigation.remove(t);
    }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                     EventRegistrationToken* t) override {
        return m_new_window.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken t) override {
        return m_new_window.remove(t);
    }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                     EventRegistrationToken* t) override {
        return m_messages.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken t) override {
        return m_messages.remove(t);
    }
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                                       EventRegistrationToken* t) override {
        return m_resources.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken t) override {
        return m_resources.remove(t);
    }
    HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
        ICoreWebView2ContainsFullScreenElementChangedEventHandler* h, EventRegistrationToken* t) override {
        return m_fullscreen.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken t) override {
        return m_fullscreen.remove(t);
    }
    HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* contains) override {
        *contains = m_fullscreen_element ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameCreatedEventHandler* h,
                                               EventRegistrationToken* t) override {
        return m_frames.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken t) override { return m_frames.remove(t); }
    HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
        return m_downloads.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken t) override {
        return m_downloads.remove(t);
    }

    // The events a test raises. `error`: the web error status a main-frame navigation
    // fails with, none when it succeeds.
    void navigate(const std::string& uri, bool user, std::optional<int> error = std::nullopt) {
        Ref<NavigationArgs> args(new NavigationArgs(uri, user), false);
        m_navigation.raise(static_cast<ICoreWebView2*>(this),
                           static_cast<ICoreWebView2NavigationStartingEventArgs*>(args.get()));
        record({{"event", "NavigationStarting"}, {"uri", uri}, {"cancelled", args->cancelled()}});
        if (args->cancelled()) return;
        source = uri;
        if (filtered(uri)) resource(uri);
        const auto status = static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(error.value_or(0));
        Ref<CompletedArgs> completed(new CompletedArgs(args->id(), status, !error), false);
        m_completed.raise(static_cast<ICoreWebView2*>(this),
                          static_cast<ICoreWebView2NavigationCompletedEventArgs*>(completed.get()));
        if (error) record({{"event", "NavigationCompleted"}, {"uri", uri}, {"status", *error}});
    }
    // WebView2 reference, COREWEBVIEW2_PROCESS_FAILED_KIND:
    // - RENDER_PROCESS_EXITED: "A new render process is created automatically and
    //   navigated to an error page." The address stays the page's.
    // - BROWSER_PROCESS_EXITED: "The WebView automatically moves to the Closed state. The
    //   app has to recreate a new WebView to recover from this failure."
    // - FRAME_RENDER_PROCESS_EXITED: "The content in these frames is replaced with an error
    //   page in the frame." Nothing reloads them.
    // - RENDER_PROCESS_UNRESPONSIVE: "The ProcessFailed event will continue to be raised
    //   every few seconds until the renderer process has become responsive again."
    void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind, COREWEBVIEW2_PROCESS_FAILED_REASON reason,
                        std::vector<Ref<FrameInfo>> frames) {
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) closed = true;
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
            m_hung = true;
            m_next_unresponsive = GetTickCount64() + UNRESPONSIVE_REPEAT_MS;
        }
        Ref<FailedArgs> args(new FailedArgs(kind, reason, std::move(frames)), false);
        m_failed.raise(static_cast<ICoreWebView2*>(this),
                       static_cast<ICoreWebView2ProcessFailedEventArgs*>(args.get()));
        record({{"event", "ProcessFailed"}, {"kind", static_cast<int>(kind)}});
    }
    // The page lets go: the scripts that waited for it run.
    void answer() {
        m_hung = false;
        auto held = std::move(m_held);
        m_held.clear();
        for (auto& done : held) done->Invoke(S_OK, L"0");
        record({{"event", "answered"}, {"scripts", held.size()}});
    }
    void tick() {
        if (m_hung && !closed && GetTickCount64() >= m_next_unresponsive) {
            process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE,
                           COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE, {});
        }
    }
    void navigate_frame(const std::string& uri, bool user) {
        Ref<NavigationArgs> args(new NavigationArgs(uri, user), false);
        m_frame_navigation.raise(static_cast<ICoreWebView2*>(this),
                                 static_cast<ICoreWebView2NavigationStartingEventArgs*>(args.get()));
        record({{"event", "FrameNavigationStarting"}, {"uri", uri}, {"cancelled", args->cancelled()}});
    }
    void resource(const std::string& uri) {
        Ref<ResourceArgs> args(new ResourceArgs(uri), false);
        m_resources.raise(static_cast<ICoreWebView2*>(this),
                          static_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args.get()));
        Json entry = {{"event", "WebResourceRequested"}, {"uri", uri}, {"answered", bool(args->response())}};
        if (const auto& response = args->response()) {
            entry["status"] = response->status;
            entry["headers"] = response->headers;
            entry["size"] = response->body.size();
            if (response->headers.find("text/") != std::string::npos) entry["body"] = response->body;
        }
        record(entry);
    }
    void message(const std::string& frame_name, const std::string& from, const Json& text) {
        Ref<MessageArgs> args(new MessageArgs(from, text), false);
        if (frame_name == "main") {
            m_messages.raise(static_cast<ICoreWebView2*>(this),
                             static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args.get()));
            record({{"event", "WebMessageReceived"}, {"frame", "main"}, {"delivered", !m_messages.empty()}});
            return;
        }
        const auto found = frames.find(frame_name);
        const bool delivered = found != frames.end() && !found->second->messages.empty();
        if (delivered) {
            found->second->messages.raise(static_cast<ICoreWebView2Frame*>(found->second.get()),
                                          static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args.get()));
        }
        record({{"event", "WebMessageReceived"}, {"frame", frame_name}, {"delivered", delivered}});
    }
    void create_frame(const std::string& name) {
        Ref<Frame> frame(new Frame(name), false);
        frames[name] = frame;
        Ref<FrameArgs> args(new FrameArgs(frame.get()), false);
        m_frames.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2FrameCreatedEventArgs*>(args.get()));
        record({{"event", "FrameCreated"}, {"frame", name}});
    }
    void new_window(const std::string& uri, bool user) {
        Ref<NewWindowArgs> args(new NewWindowArgs(uri, user), false);
        m_new_window.raise(static_cast<ICoreWebView2*>(this),
                           static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args.get()));
        record({{"event", "NewWindowRequested"},
                {"uri", uri},
                {"handled", args->handled()},
                {"new_window", args->new_window()}});
    }
    void fullscreen_element(bool contains) {
        m_fullscreen_element = contains;
        m_fullscreen.raise(static_cast<ICoreWebView2*>(this), static_cast<IUnknown*>(nullptr));
        record({{"event", "ContainsFullScreenElementChanged"}, {"contains", contains}});
    }
    void download(const std::string& uri, const std::string& result) {
        Ref<Download> operation(new Download(uri), false);
        Ref<DownloadArgs> args(new DownloadArgs(operation.get(), "C:\\users\\Public\\Downloads\\struk.pdf"), false);
        m_downloads.raise(static_cast<ICoreWebView2*>(this),
                          static_cast<ICoreWebView2DownloadStartingEventArgs*>(args.get()));
        record({{"event", "DownloadStarting"}, {"uri", uri}, {"cancelled", args->cancelled()}, {"path", args->path()}});
        operation->finish(result == "completed" ? COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED
                                                : COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED);
    }

    HWND parent;
    std::string source;
    std::map<std::string, Ref<Frame>> frames;
    bool closed = false;

private:
    bool filtered(const std::string& uri) const {
        return std::any_of(m_filters.begin(), m_filters.end(), [&](const std::string& filter) {
            const auto star = filter.find('*');
            return uri.compare(0, star, filter, 0, star) == 0;
        });
    }

    int m_scripts = 0;
    std::vector<std::string> m_filters;
    Handlers<ICoreWebView2NavigationStartingEventHandler> m_navigation{"add_NavigationStarting"};
    Handlers<ICoreWebView2NavigationStartingEventHandler> m_frame_navigation{"add_FrameNavigationStarting"};
    Handlers<ICoreWebView2NewWindowRequestedEventHandler> m_new_window{"add_NewWindowRequested"};
    Handlers<ICoreWebView2WebMessageReceivedEventHandler> m_messages{"add_WebMessageReceived"};
    Handlers<ICoreWebView2WebResourceRequestedEventHandler> m_resources{"add_WebResourceRequested"};
    Handlers<ICoreWebView2FrameCreatedEventHandler> m_frames{"add_FrameCreated"};
    Handlers<ICoreWebView2DownloadStartingEventHandler> m_downloads{"add_DownloadStarting"};
    Handlers<ICoreWebView2ContainsFullScreenElementChangedEventHandler> m_fullscreen{
        "add_ContainsFullScreenElementChanged"};
    bool m_fullscreen_element = false;
    Handlers<ICoreWebView2ProcessFailedEventHandler> m_failed{"add_ProcessFailed"};
    Handlers<ICoreWebView2NavigationCompletedEventHandler> m_completed{"add_NavigationCompleted"};
    static constexpr ULONGLONG UNRESPONSIVE_REPEAT_MS = 2000;
    bool m_hung = false;
    ULONGLONG m_next_unresponsive = 0;
    std::vector<Ref<ICoreWebView2ExecuteScriptCompletedHandler>> m_held;
};

// The one webview a test drives.
Ref<WebView> g_webview;

class Controller final : public Com<StubICoreWebView2Controller, IID_ICoreWebView2Controller> {
public:
    explicit Controller(WebView* webview) : m_webview(webview) {}
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
        m_webview->AddRef();
        *out = m_webview.get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        m_bounds = bounds;
        record({{"call", "Controller.put_Bounds"},
                {"width", bounds.right - bounds.left},
                {"height", bounds.bottom - bounds.top}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
        *bounds = m_bounds;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        record({{"call", "Controller.put_IsVisible"}, {"value", visible != FALSE}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close() override {
        record({{"call", "Controller.Close"}});
        m_webview->closed = true;
        return S_OK;
    }

private:
    Ref<WebView> m_webview;
    RECT m_bounds{};
};

class Environment final : public Com<StubICoreWebView2Environment, IID_ICoreWebView2Environment> {
public:
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        record({{"call", "CreateCoreWebView2Controller"}, {"parent_is_window", IsWindow(parent) != FALSE}});
        Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
        later([done, parent] {
            g_webview = Ref<WebView>(new WebView(parent), false);
            Ref<Controller> controller(new Controller(g_webview.get()), false);
            done->Invoke(S_OK, controller.get());
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** out) override {
        std::string body;
        if (content != nullptr) {
            char buffer[4096];
            ULONG read = 0;
            while (SUCCEEDED(content->Read(buffer, sizeof buffer, &read)) && read > 0) body.append(buffer, read);
        }
        *out = new Response(status, safe(reason), safe(headers), std::move(body));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
        return hand_out("120.0.0.0 stand-in", version);
    }
};

// --- The test's commands ----------------------------------------------------------------

void run_command(const Json& command) {
    const std::string event = command.value("event", "");
    if (!g_webview) {
        record({{"event", "no_webview"}, {"command", event}});
        return;
    }
    WebView& webview = *g_webview.get();
    const bool user = command.value("user", false);
    if (event == "navigate") {
        const auto error = command.contains("error") ? std::optional<int>(command.value("error", 0)) : std::nullopt;
        webview.navigate(command.value("uri", ""), user, error);
    } else if (event == "process_failed") {
        static const std::map<std::string, COREWEBVIEW2_PROCESS_FAILED_KIND> kinds = {
            {"browser_exited", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED},
            {"render_exited", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED},
            {"unresponsive", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE},
            {"frame_exited", COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED},
        };
        const auto kind = kinds.find(command.value("kind", ""));
        if (kind == kinds.end()) {
            record({{"event", "unknown_command"}, {"command", event}});
            return;
        }
        std::vector<Ref<FrameInfo>> frames;
        for (const auto& frame : command.value("frames", Json::array())) {
            frames.emplace_back(new FrameInfo(frame.value("name", ""), frame.value("source", "")), false);
        }
        const auto reason = command.value("reason", "") == "out_of_memory"
                                ? COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY
                                : COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED;
        webview.process_failed(kind->second, reason, std::move(frames));
    } else if (event == "answer") {
        webview.answer();
    } else if (event == "navigate_frame") {
        webview.navigate_frame(command.value("uri", ""), user);
    } else if (event == "resource") {
        webview.resource(command.value("uri", ""));
    } else if (event == "frame") {
        webview.create_frame(command.value("frame", ""));
    } else if (event == "message") {
        webview.message(command.value("frame", "main"), command.value("source", ""), command.value("text", Json()));
    } else if (event == "fullscreen_element") {
        webview.fullscreen_element(command.value("contains", false));
    } else if (event == "new_window") {
        webview.new_window(command.value("uri", ""), user);
    } else if (event == "download") {
        webview.download(command.value("uri", ""), command.value("result", "completed"));
    } else if (event == "close") {
        PostMessageW(webview.parent, WM_CLOSE, 0, 0);
    } else if (event == "minimize") {
        // What the cashier's click on the minimise box does, so that the host's window is
        // put away by the system and not by the host.
        PostMessageW(webview.parent, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    } else if (event == "window_state") {
        record({{"event", "window_state"},
                {"iconic", IsIconic(webview.parent) != FALSE},
                {"visible", IsWindowVisible(webview.parent) != FALSE},
                {"foreground", GetForegroundWindow() == webview.parent}});
    } else {
        record({{"event", "unknown_command"}, {"command", event}});
    }
}

void CALLBACK on_tick(HWND, UINT, UINT_PTR, DWORD) {
    while (!g_later.empty()) {
        auto task = std::move(g_later.front());
        g_later.pop_front();
        task();
    }
    if (g_webview) g_webview->tick();
    const auto dir = folder();
    if (dir.empty()) return;
    std::vector<std::filesystem::path> commands;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        const auto name = entry.path().filename().string();
        if (name.rfind("command-", 0) == 0 && entry.path().extension() == ".json") commands.push_back(entry.path());
    }
    std::sort(commands.begin(), commands.end());
    for (const auto& path : commands) {
        std::ifstream file(path, std::ios::binary);
        const Json command = Json::parse(file, nullptr, false);
        file.close();
        std::filesystem::remove(path, error);
        if (!command.is_discarded()) run_command(command);
    }
}

}  // namespace

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR browser_folder, PCWSTR user_data_folder,
                                             ICoreWebView2EnvironmentOptions* options,
                                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    record({{"call", "CreateCoreWebView2EnvironmentWithOptions"},
            {"browser_folder", browser_folder ? Json(safe(browser_folder)) : Json()},
            {"user_data_folder", user_data_folder ? Json(safe(user_data_folder)) : Json()},
            {"options", options != nullptr}});
    if (handler == nullptr) return E_POINTER;
    // The engine answers on the caller's thread, from its message loop.
    SetTimer(nullptr, 0, 50, on_tick);
    Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(handler);
    later([done] {
        Ref<Environment> environment(new Environment(), false);
        done->Invoke(S_OK, environment.get());
    });
    return S_OK;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR browser_folder, LPWSTR* version) {
    record({{"call", "GetAvailableCoreWebView2BrowserVersionString"},
            {"browser_folder", browser_folder ? Json(safe(browser_folder)) : Json()}});
    if (version == nullptr) return E_POINTER;
    *version = nullptr;
    if (std::getenv("QOVA_WEBVIEW2_STANDIN_NO_RUNTIME")) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    return hand_out("120.0.0.0", version);
}

}  // extern "C"
