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
// QOVA_WEBVIEW2_STANDIN_SLOW names a number of ticks (50 ms each) the engine takes to
// create a controller, so that a test can close the window while it is being created.
//
// Each behaviour the host relies on is simulated as Microsoft's WebView2 reference (SDK
// 1.0.3719.77) describes it; the sentence it follows is quoted beside it.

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
    // WideCharToMultiByte treats a length of zero as an error, so empty text is answered before
    // the call.
    if (text.empty()) return {};
    // The first call has no output buffer and just returns the number of bytes needed; the second
    // fills a string of that size. The length is passed explicitly, so no terminator is counted:
    // the single wide character U+00E9 gives a size of 2.
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

// The reverse of utf8, with the same pair of calls: measure, then convert. It returns early on
// empty text for the same reason.
std::wstring wide(std::string_view text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// Turns a null string into an empty one, so that text from the host can be journaled without a
// check at each call. Null and empty look alike afterwards, which is why callers that must tell
// them apart test the pointer first.
std::string safe(LPCWSTR text) { return text ? utf8(text) : std::string(); }

// Gives a string to a COM caller, who owns it and frees it with CoTaskMemFree; that is why the
// copy comes from CoTaskMemAlloc and not from new. The output pointer is written on success only.
// The string getters of the classes below go through here.
HRESULT hand_out(std::string_view text, LPWSTR* out) {
    if (out == nullptr) return E_POINTER;
    const std::wstring value = wide(text);
    // One more character than the text, for the terminator: "GET" takes 4 wide characters, which
    // is 8 bytes on Windows.
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((value.size() + 1) * sizeof(wchar_t)));
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::copy(value.begin(), value.end(), copy);
    copy[value.size()] = L'\0';
    *out = copy;
    return S_OK;
}

// The variable is read again at each call. An empty path means that there is no journal to write
// and no commands to look for, and both record and on_tick stop on it.
std::filesystem::path folder() {
    const char* dir = std::getenv("QOVA_WEBVIEW2_STANDIN");
    return dir ? std::filesystem::path(dir) : std::filesystem::path();
}

// The journal is opened, appended to and closed for each entry, so a line is in the file by the
// time the call returns and a test in another process can follow it live. The lines stand in the
// order in which record was called.
void record(const Json& entry) {
    if (folder().empty()) return;
    std::ofstream journal(folder() / "journal.jsonl", std::ios::app | std::ios::binary);
    // Text that is not valid UTF-8 gets replacement characters instead of making dump throw, since
    // an exception must not leave a COM method that the host called.
    journal << entry.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
}

// The failure the test asked `call` to report now, and the one its completion reports.
struct Refusal {
    // At most one of the two is a failure. A caller returns `now` at once if it failed, and
    // otherwise passes `later` to its completion handler.
    HRESULT now = S_OK;
    HRESULT later = S_OK;
};

// Compares a call's name with the one the test named in the environment. With the name alone the
// call fails at once; with `:later` after it the call is accepted and the failure is left for the
// completion. Callers that have no completion read only `now`, so for them `:later` journals the
// refusal but does not fail the call.
Refusal refusal(std::string_view call) {
    const char* named = std::getenv("QOVA_WEBVIEW2_STANDIN_FAIL");
    if (named == nullptr) return {};
    const std::string_view wanted = named;
    // The prefix test is not enough by itself. AddWebResourceRequestedFilter is also the start of
    // AddWebResourceRequestedFilterWithRequestSourceKinds; the text left over there is
    // WithRequestSourceKinds, which is neither empty nor `:later`, so the shorter call is not
    // refused in the longer one's place.
    if (!wanted.starts_with(call)) return {};
    const std::string_view when = wanted.substr(call.size());
    if (!when.empty() && when != ":later") return {};
    // Written on a match only, so a test can see that the host really reached the call it wanted
    // refused.
    record({{"event", "refused"}, {"call", std::string(wanted)}});
    return when.empty() ? Refusal{E_FAIL, S_OK} : Refusal{S_OK, E_FAIL};
}

// --- COM plumbing -----------------------------------------------------------------------

template <typename Base, const IID&... iids>
class Com : public Base {
public:
    // Answers for IUnknown and for each id in the template's list, compared one by one by the fold
    // expression. The same pointer is returned for all of them, so Base has to derive from the
    // listed interfaces in a single chain, as the numbered versions of one WebView2 interface do.
    // An id missing from the list looks to the host like a runtime that lacks that version.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || (IsEqualIID(iid, iids) || ...)) {
            *out = static_cast<Base*>(this);
            // The pointer handed out carries a reference of its own, which the caller releases.
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        // COM asks for a null output along with E_NOINTERFACE, so that a caller who ignores the
        // result does not use a stale pointer.
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is kept in a local because the object, and its counter with it, may be
        // gone by the time the value is returned.
        const ULONG left = --m_references;
        if (left == 0) delete this;
        return left;
    }
    // Release deletes through this class, so the destructor has to be virtual for the strings and
    // references of the derived class to be freed.
    virtual ~Com() = default;

private:
    // An object is born with one reference, which belongs to whoever called new. Code that keeps
    // it in a Ref therefore passes false to adopt that reference, and code that writes a new
    // object straight to an output pointer gives it to the caller.
    std::atomic<ULONG> m_references{1};
};

// Owning pointer to a COM object: one reference is held for as long as the Ref points at it. It is
// used both for the objects made here and for the handlers received from the host.
template <typename T>
class Ref {
public:
    Ref() = default;
    // With `add` left true the Ref takes a reference of its own, as is right for a pointer that
    // somebody else owns. With false it takes over the one a fresh object starts with; adding
    // another there would leave the count at 2 and the object would not be freed.
    explicit Ref(T* p, bool add = true) : m_p(p) {
        if (m_p && add) m_p->AddRef();
    }
    // Copying adds a reference. As a copy constructor is declared and no move constructor, moving
    // a Ref copies it too, and the count still balances when the source is destroyed.
    Ref(const Ref& o) : Ref(o.m_p) {}
    Ref& operator=(const Ref& o) {
        // The new object is referenced before the old one is let go, when `copy` leaves the scope.
        // Assigning a Ref to itself therefore cannot drop the last reference.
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
    // Registers a handler and gives back the token that removes it. The checks come first, so a
    // refused registration leaves both the list and the token as they were.
    HRESULT add(Handler* handler, EventRegistrationToken* token) {
        if (handler == nullptr || token == nullptr) return E_POINTER;
        if (const HRESULT refused = refusal(m_call).now; FAILED(refused)) return refused;
        // Tokens are counted up from 1 and are not reused, so a token of zero matches no entry.
        // Each event has its own count, which makes a token meaningful only to the list that
        // issued it.
        token->value = ++m_next;
        // The Ref keeps the handler alive after the host has released its own pointer.
        m_list.emplace_back(token->value, Ref<Handler>(handler));
        return S_OK;
    }
    // Erasing the entry releases the handler. A token that is not in the list changes nothing and
    // still gives S_OK.
    HRESULT remove(EventRegistrationToken token) {
        std::erase_if(m_list, [&](const auto& entry) { return entry.first == token.value; });
        return S_OK;
    }
    bool empty() const { return m_list.empty(); }
    // Copies first: a handler may remove itself.
    template <typename... Args>
    void raise(Args... args) {
        // The copy also holds references, so a handler that removes itself stays alive while it
        // runs. A handler that another one removes during the same raise is still called, and one
        // added meanwhile waits for the next raise.
        auto list = m_list;
        for (auto& [token, handler] : list) {
            // A handler that fails is noted in the journal, and those after it are still called.
            if (FAILED(handler->Invoke(args...))) record({{"event", "handler_failed"}});
        }
    }

private:
    std::string m_call;
    std::int64_t m_next = 0;
    std::vector<std::pair<std::int64_t, Ref<Handler>>> m_list;
};

// Work the real engine would do later, on the UI thread's message loop: on the next tick,
// or `ticks` ticks on.
std::deque<std::pair<int, std::function<void()>>> g_later;
// Number of timer ticks so far, the clock against which the entries of g_later are due.
int g_tick = 0;
// Stores the tick on which the task is due: queued during tick 10 with `ticks` 3, it runs on tick
// 13. on_tick is what runs the tasks, so nothing here happens unless the thread pumps messages.
void later(std::function<void()> task, int ticks = 1) { g_later.emplace_back(g_tick + ticks, std::move(task)); }

// --- Event arguments --------------------------------------------------------------------

class NavigationArgs final
    : public Com<StubICoreWebView2NavigationStartingEventArgs, IID_ICoreWebView2NavigationStartingEventArgs> {
public:
    // The id ties the events of one navigation together. navigate passes its own; navigations
    // inside a frame keep the default of 1.
    NavigationArgs(std::string uri, bool user, bool redirected = false, UINT64 id = 1)
        : m_uri(std::move(uri)), m_user(user), m_redirected(redirected), m_id(id) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return hand_out(m_uri, uri); }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
        *user = m_user;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) override {
        *redirected = m_redirected ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
        *cancel = m_cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        // The answer stays in this object, and whoever raised the event reads it with cancelled()
        // once the handlers have returned. If several handlers set it, the last one decides.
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
    bool m_redirected;
    UINT64 m_id;
    BOOL m_cancel = FALSE;
};

class ContentLoadingArgs final
    : public Com<StubICoreWebView2ContentLoadingEventArgs, IID_ICoreWebView2ContentLoadingEventArgs> {
public:
    // Carries the id that the NavigationStarting events of the same navigation had, so that the
    // host can match them.
    explicit ContentLoadingArgs(UINT64 id) : m_id(id) {}
    HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* error_page) override {
        *error_page = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        *id = m_id;
        return S_OK;
    }

private:
    UINT64 m_id;
};

// "Complete: Completes the associated deferred event."
class Deferral final : public Com<StubICoreWebView2Deferral, IID_ICoreWebView2Deferral> {
public:
    // What completing means is left to the function passed in, so the class knows nothing of the
    // event it belongs to. References captured by that function keep the event's arguments alive
    // until then.
    explicit Deferral(std::function<void()> completed) : m_completed(std::move(completed)) {}
    HRESULT STDMETHODCALLTYPE Complete() override {
        // The function is empty after the first call, so completing twice gives E_UNEXPECTED
        // rather than a second completion.
        if (!m_completed) return E_UNEXPECTED;
        // Moved out before it runs: a Complete made from inside it already finds the member empty,
        // and whatever it captured is released when this method returns.
        auto completed = std::exchange(m_completed, nullptr);
        completed();
        return S_OK;
    }

private:
    std::function<void()> m_completed;
};

// WebView2 reference, ICoreWebView2NavigationCompletedEventArgs: IsSuccess is "true when
// the navigation is successful; false for a navigation that ended up in an error page";
// WebErrorStatus is "the error code if the navigation failed".
class CompletedArgs final
    : public Com<StubICoreWebView2NavigationCompletedEventArgs, IID_ICoreWebView2NavigationCompletedEventArgs> {
public:
    // Success is passed separately from the status because navigate decides it by whether an error
    // was given at all, even one whose number is 0.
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
    // One frame that was hit by a process failure, as named in the test's command. It is plain
    // data and not linked to the Frame objects of the webview.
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
    // The iterator has its own vector of references, so it stays usable after the collection it
    // came from has been released.
    explicit FrameInfoIterator(std::vector<Ref<FrameInfo>> frames) : m_frames(std::move(frames)) {}
    HRESULT STDMETHODCALLTYPE get_HasCurrent(BOOL* has) override {
        *has = m_at < m_frames.size() ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurrent(ICoreWebView2FrameInfo** out) override {
        // Past the end there is nothing to hand out; a host that asks get_HasCurrent first does
        // not get here.
        if (m_at >= m_frames.size()) return E_INVALIDARG;
        m_frames[m_at]->AddRef();
        *out = m_frames[m_at].get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has) override {
        // Steps on and then reports whether there is a frame at the new place. With two frames the
        // position goes from 0 to 1, which gives TRUE, and then to 2, which gives FALSE, as does
        // any further step.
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
    // Each call makes a new iterator that starts at the first frame, and its initial reference
    // goes to the caller.
    HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2FrameInfoCollectionIterator** out) override {
        *out = new FrameInfoIterator(m_frames);
        return S_OK;
    }

private:
    std::vector<Ref<FrameInfo>> m_frames;
};

// Describes a process failure to the host. It answers to both versions of the interface: the
// handler is passed the first one, and the reason, exit code and frames are reached by asking for
// the second with QueryInterface.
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
    // Carries one message from a page. The webview and its frames use the same class; the source
    // is the address given in the test's command and is not checked against the page that is open.
    MessageArgs(std::string source, Json message) : m_source(std::move(source)), m_message(std::move(message)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return hand_out(m_source, source); }
    // A string arrives here as JSON text, quotes included: the message hi is read as "hi" with its
    // quotes, while TryGetWebMessageAsString gives it without them.
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override { return hand_out(m_message.dump(), json); }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
        // Objects, numbers and null are not turned into text; the host has to take those through
        // get_WebMessageAsJson.
        if (!m_message.is_string()) return E_INVALIDARG;
        return hand_out(m_message.get<std::string>(), text);
    }

private:
    std::string m_source;
    Json m_message;
};

// Declared ahead because NewWindowArgs needs it and the WebView class that can answer is defined
// further down.
Json describe_new_window(ICoreWebView2* webview);

class NewWindowArgs final
    : public Com<StubICoreWebView2NewWindowRequestedEventArgs, IID_ICoreWebView2NewWindowRequestedEventArgs> {
public:
    // Collects the host's answer to a request for a new window. new_window raises the event with
    // it and then has settle write the outcome, at once or when the deferral completes. The
    // arguments must therefore be able to outlive the raise, which the reference held by the
    // deferral sees to.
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
    // "The methods which should affect the new web contents like
    // AddScriptToExecuteOnDocumentCreated has to be called and completed before setting
    // NewWindow." What the new webview has by then is recorded.
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* webview) override {
        m_new_window = webview != nullptr;
        // The state is copied at this moment and not at settle, so scripts whose completion is
        // still outstanding show up as scripts_pending even if they finish before the deferral
        // does.
        if (webview) m_given = describe_new_window(webview);
        return S_OK;
    }
    // "Obtain an ICoreWebView2Deferral object and put the event into a deferred state. Use
    // the ICoreWebView2Deferral object to complete the window open request at a later
    // time."
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
        // Tells new_window not to settle when the handlers return, since the host will answer
        // later.
        m_deferred = true;
        // Takes a reference to this object for the lambda. The raising code drops its own once the
        // event is over, and without this one Complete would reach freed memory.
        Ref<NewWindowArgs> self(this);
        *out = new Deferral([self] { self->settle(true); });
        return S_OK;
    }
    bool handled() const { return m_handled != FALSE; }
    bool new_window() const { return m_new_window; }
    bool deferred() const { return m_deferred; }
    // "If Handled is set to TRUE and NewWindow is not set, no window opens. If neither
    // is set, the WebView opens a popup of its own" (with none of the host's handlers).
    void settle(bool later) {
        // engine_popup is worked out from the two answers: with neither given it is true; with
        // Handled set and no window it is false and nothing opens; with a window given it is false
        // as well, and `given` tells how far that window was prepared.
        Json entry = {{"event", later ? "NewWindowRequested.completed" : "NewWindowRequested"},
                      {"uri", m_uri},
                      {"handled", handled()},
                      {"new_window", m_new_window},
                      {"deferred", m_deferred},
                      {"engine_popup", !handled() && !m_new_window}};
        if (m_new_window) entry["given"] = m_given;
        record(entry);
    }

private:
    std::string m_uri;
    BOOL m_user;
    BOOL m_handled = FALSE;
    bool m_new_window = false;
    bool m_deferred = false;
    Json m_given;
};

class Download final : public Com<StubICoreWebView2DownloadOperation, IID_ICoreWebView2DownloadOperation> {
public:
    // One download, starting in the state IN_PROGRESS. The host reaches it through DownloadArgs
    // and may register for its state changes while DownloadStarting is being handled.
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
        // Set before the event is raised, because the event brings no state of its own and the
        // handler asks for it with get_State.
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
    // Shares the operation with the code that raises the event, which needs it again afterwards to
    // finish the download. The path is the engine's suggestion and stays as it is unless the host
    // puts another.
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
        // The text is copied, so the host may free its string straight after the call. A null path
        // becomes an empty one.
        m_path = safe(path);
        return S_OK;
    }
    // "Handled: The host may set this flag to TRUE to hide the default download dialog
    // for this download."
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
        *handled = m_handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        m_handled = handled;
        return S_OK;
    }
    bool cancelled() const { return m_cancel != FALSE; }
    bool handled() const { return m_handled != FALSE; }
    const std::string& path() const { return m_path; }

private:
    Ref<Download> m_download;
    std::string m_path;
    BOOL m_cancel = FALSE;
    BOOL m_handled = FALSE;
};

class Request final : public Com<StubICoreWebView2WebResourceRequest, IID_ICoreWebView2WebResourceRequest> {
public:
    // The request handed to the host with a resource event. It knows its address, and its method
    // is GET in every case.
    explicit Request(std::string uri) : m_uri(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return hand_out(m_uri, uri); }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return hand_out("GET", method); }

private:
    std::string m_uri;
};

class Response final : public Com<StubICoreWebView2WebResourceResponse, IID_ICoreWebView2WebResourceResponse> {
public:
    // Holds what the host answers a request with. The fields are public because WebView::resource
    // reads them directly to journal the answer.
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
    : public Com<StubICoreWebView2WebResourceRequestedEventArgs2, IID_ICoreWebView2WebResourceRequestedEventArgs,
                 IID_ICoreWebView2WebResourceRequestedEventArgs2> {
public:
    // The request is made here and adopted with false, so it lives as long as these arguments and
    // any reference the host takes.
    ResourceArgs(std::string uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                 COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source)
        : m_request(new Request(std::move(uri)), false), m_context(context), m_source(source) {}
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
        m_request->AddRef();
        *out = m_request.get();
        return S_OK;
    }
    // A null response leaves the request without an answer, and a second response replaces the
    // first. The cast is valid for objects made by CreateWebResourceResponse, which is the one
    // place where a Response is created.
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
        // Only the stand-in's own responses are ever handed back.
        m_response = Ref<Response>(static_cast<Response*>(response));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
        *context = m_context;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_RequestedSourceKind(COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS* source) override {
        *source = m_source;
        return S_OK;
    }
    const Ref<Response>& response() const { return m_response; }

private:
    Ref<Request> m_request;
    Ref<Response> m_response;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT m_context;
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS m_source;
};

// --- Context menus ----------------------------------------------------------------------

class MenuItem final : public Com<StubICoreWebView2ContextMenuItem, IID_ICoreWebView2ContextMenuItem> {
public:
    // An entry of the context menu, known by its name alone.
    explicit MenuItem(std::string name) : name(std::move(name)) {}
    HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* out) override { return hand_out(name, out); }
    std::string name;
};

class MenuItems final
    : public Com<StubICoreWebView2ContextMenuItemCollection, IID_ICoreWebView2ContextMenuItemCollection> {
public:
    HRESULT STDMETHODCALLTYPE get_Count(UINT32* count) override {
        *count = static_cast<UINT32>(items.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, ICoreWebView2ContextMenuItem** out) override {
        // Indexes run from 0 to the count less one; the same limit holds for removal.
        if (index >= items.size()) return E_INVALIDARG;
        items[index]->AddRef();
        *out = items[index].get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 index) override {
        if (index >= items.size()) return E_INVALIDARG;
        // The items behind the removed one move down. In Back, Reload, Print, removing index 1
        // puts Print at 1, so a host that walks upwards must look at the same index again, while
        // one that walks from the end need not.
        items.erase(items.begin() + index);
        return S_OK;
    }
    std::vector<Ref<MenuItem>> items;
};

class ContextMenuArgs final
    : public Com<StubICoreWebView2ContextMenuRequestedEventArgs, IID_ICoreWebView2ContextMenuRequestedEventArgs> {
public:
    // Builds the menu in the order of the names given. The collection and its items are new
    // objects, so their first references are adopted.
    explicit ContextMenuArgs(const std::vector<std::string>& names) : m_items(new MenuItems(), false) {
        for (const auto& name : names) m_items->items.emplace_back(new MenuItem(name), false);
    }
    // "Gets the collection of ContextMenuItem objects. Removing items from the collection
    // removes them from the menu shown."
    HRESULT STDMETHODCALLTYPE get_MenuItems(ICoreWebView2ContextMenuItemCollection** out) override {
        // The host gets the collection itself and not a copy, which is how its removals reach
        // shown().
        m_items->AddRef();
        *out = m_items.get();
        return S_OK;
    }
    // "Handled: ... If this is set to TRUE, the default context menu is not shown; the
    // host is expected to show a menu of its own."
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        m_handled = handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
        *handled = m_handled;
        return S_OK;
    }
    // The names the engine's own menu would have: none if the host has taken the menu over,
    // otherwise those left after its removals.
    std::vector<std::string> shown() const {
        std::vector<std::string> names;
        if (m_handled) return names;
        for (const auto& item : m_items->items) names.push_back(item->name);
        return names;
    }

private:
    Ref<MenuItems> m_items;
    BOOL m_handled = FALSE;
};

// --- Frames -----------------------------------------------------------------------------

class Frame final
    : public Com<StubICoreWebView2Frame7, IID_ICoreWebView2Frame, IID_ICoreWebView2Frame2, IID_ICoreWebView2Frame3,
                 IID_ICoreWebView2Frame4, IID_ICoreWebView2Frame5, IID_ICoreWebView2Frame6, IID_ICoreWebView2Frame7> {
public:
    // An iframe as the host sees it. The handler lists are public because the WebView raises the
    // events: create_frame uses `children` and message uses `messages`. The name is the key under
    // which the webview keeps the frame and the target shown in the journal.
    explicit Frame(std::string name) : name(std::move(name)) {}
    // "FrameCreated: Raised when a new direct descendant iframe is created." A frame's
    // own frames are reported here only, never by the webview.
    HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameChildFrameCreatedEventHandler* handler,
                                               EventRegistrationToken* token) override {
        return children.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken token) override {
        return children.remove(token);
    }
    HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* out) override { return hand_out(name, out); }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2FrameWebMessageReceivedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
        // Journaled before the list is asked, so the attempt appears even when the registration is
        // then refused.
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
        // The entry has the same form as the one for the webview's own messages, with the frame's
        // name as the target where that has main.
        record({{"call", "PostWebMessageAsString"}, {"target", name}, {"message", safe(message)}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR message) override {
        record({{"call", "PostWebMessageAsJson"}, {"target", name}, {"message", safe(message)}});
        return S_OK;
    }

    std::string name;
    Handlers<ICoreWebView2FrameChildFrameCreatedEventHandler> children{"Frame.add_FrameCreated"};
    Handlers<ICoreWebView2FrameWebMessageReceivedEventHandler> messages{"Frame.add_WebMessageReceived"};
    Handlers<ICoreWebView2FrameDestroyedEventHandler> destroyed{"Frame.add_Destroyed"};
};

class FrameArgs final : public Com<StubICoreWebView2FrameCreatedEventArgs, IID_ICoreWebView2FrameCreatedEventArgs> {
public:
    // Shares the frame with the webview, whose map keeps it after the event.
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

// Each setting starts at the default the reference gives it ("The default value is
// TRUE", or FALSE where it says so), and every change is recorded.
#define QOVA_RECORDED_SETTING(name, initial)                                  \
    HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override {               \
        record({{"call", "Settings.put_" #name}, {"value", value != FALSE}}); \
        values[#name] = value != FALSE;                                       \
        return S_OK;                                                          \
    }                                                                         \
    HRESULT STDMETHODCALLTYPE get_##name(BOOL* value) override {              \
        *value = value_of(#name, initial) ? TRUE : FALSE;                     \
        return S_OK;                                                          \
    }

// Keeps the host's settings and can list them all. They are recorded and reported but have no
// effect here: switching off web messages, for instance, does not stop WebView::message from
// delivering one.
class Settings final : public Com<StubICoreWebView2Settings6, IID_ICoreWebView2Settings, IID_ICoreWebView2Settings2,
                                  IID_ICoreWebView2Settings3, IID_ICoreWebView2Settings4, IID_ICoreWebView2Settings5,
                                  IID_ICoreWebView2Settings6> {
public:
    // Each line makes a put_ and a get_ method for one setting. The second argument is what get_
    // gives until the host has set a value. The same default stands again in DEFAULTS below, which
    // all() uses, so a change to one list must be made in the other or the two would report
    // different values.
    QOVA_RECORDED_SETTING(IsScriptEnabled, true)
    QOVA_RECORDED_SETTING(IsWebMessageEnabled, true)
    QOVA_RECORDED_SETTING(AreDefaultScriptDialogsEnabled, true)
    QOVA_RECORDED_SETTING(IsStatusBarEnabled, true)
    QOVA_RECORDED_SETTING(AreDevToolsEnabled, true)
    QOVA_RECORDED_SETTING(AreDefaultContextMenusEnabled, true)
    QOVA_RECORDED_SETTING(AreHostObjectsAllowed, true)
    QOVA_RECORDED_SETTING(IsZoomControlEnabled, true)
    QOVA_RECORDED_SETTING(IsBuiltInErrorPageEnabled, true)
    QOVA_RECORDED_SETTING(AreBrowserAcceleratorKeysEnabled, true)
    // "The default value for IsPasswordAutosaveEnabled is FALSE."
    QOVA_RECORDED_SETTING(IsPasswordAutosaveEnabled, false)
    QOVA_RECORDED_SETTING(IsGeneralAutofillEnabled, true)
    QOVA_RECORDED_SETTING(IsPinchZoomEnabled, true)
    QOVA_RECORDED_SETTING(IsSwipeNavigationEnabled, true)

    // Every setting as the page would meet it.
    Json all() const {
        Json out = Json::object();
        // Goes through the defaults and not through `values`, so settings the host did not touch
        // are listed too.
        for (const auto& [name, initial] : DEFAULTS) out[name] = value_of(name, initial);
        return out;
    }

    // Holds just the settings that were put, by name. One that was put to its default is in here
    // as well and reads the same as if it were not.
    std::map<std::string, bool> values;

private:
    bool value_of(const std::string& name, bool initial) const {
        const auto found = values.find(name);
        // A stored value wins over the default, even where it is false.
        return found == values.end() ? initial : found->second;
    }
    // The list that all() walks; a setting missing here would still work through its methods but
    // would not show in the journal's settings entry.
    static inline const std::vector<std::pair<std::string, bool>> DEFAULTS = {
        {"IsScriptEnabled", true},
        {"IsWebMessageEnabled", true},
        {"AreDefaultScriptDialogsEnabled", true},
        {"IsStatusBarEnabled", true},
        {"AreDevToolsEnabled", true},
        {"AreDefaultContextMenusEnabled", true},
        {"AreHostObjectsAllowed", true},
        {"IsZoomControlEnabled", true},
        {"IsBuiltInErrorPageEnabled", true},
        {"AreBrowserAcceleratorKeysEnabled", true},
        {"IsPasswordAutosaveEnabled", false},
        {"IsGeneralAutofillEnabled", true},
        {"IsPinchZoomEnabled", true},
        {"IsSwipeNavigationEnabled", true},
    };
};

class Environment;

// The simulated page. The host calls the COM methods, which journal the call and often queue the
// effect for a later tick; run_command calls the event methods further down, which raise the
// host's handlers and then journal what they decided. State such as `source`, the history,
// `closed` and m_hung links the two sides. It answers to the numbered interface versions up to 22,
// so a host may ask for the newest one it needs.
class WebView final : public Com<StubICoreWebView2_22, IID_ICoreWebView2, IID_ICoreWebView2_2, IID_ICoreWebView2_3,
                                 IID_ICoreWebView2_4, IID_ICoreWebView2_5, IID_ICoreWebView2_6, IID_ICoreWebView2_7,
                                 IID_ICoreWebView2_8, IID_ICoreWebView2_9, IID_ICoreWebView2_10, IID_ICoreWebView2_11,
                                 IID_ICoreWebView2_12, IID_ICoreWebView2_13, IID_ICoreWebView2_14, IID_ICoreWebView2_15,
                                 IID_ICoreWebView2_16, IID_ICoreWebView2_17, IID_ICoreWebView2_18, IID_ICoreWebView2_19,
                                 IID_ICoreWebView2_20, IID_ICoreWebView2_21, IID_ICoreWebView2_22> {
public:
    // The parent window is kept to tell the main webview from a popup's and to send window
    // messages for the test. The name appears in the journal as main or popup.
    WebView(HWND parent, std::string name) : parent(parent), name(std::move(name)) {}

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
        m_settings->AddRef();
        *out = m_settings.get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override { return hand_out(source, uri); }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        const std::string target = safe(uri);
        // The number of scripts still waiting for their completion is written along, so a test can
        // see whether the host navigated before its scripts were in place.
        record({{"call", "Navigate"}, {"uri", target}, {"scripts_pending", m_scripts_pending}});
        // Checked after the entry is written: a call on a closed webview is in the journal but has
        // no effect.
        if (closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        // The events come on the next tick, after Navigate has returned. The captured Ref keeps
        // the webview alive until then, even if the host lets go of it.
        later([this, self = Ref<WebView>(this), target] { navigate(target, false, {}); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stop() override {
        record({{"call", "Stop"}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* back) override {
        *back = m_history.size() > 1 ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GoBack() override {
        record({{"call", "GoBack"}});
        // The last entry is the current page, so going back needs at least two. With A and B in
        // the history, B is dropped and A becomes the source; no navigation events are raised for
        // it.
        if (m_history.size() > 1) {
            m_history.pop_back();
            source = m_history.back();
        }
        return S_OK;
    }
    // "The script is not guaranteed to run in documents created before the handler
    // completes": completions come several ticks later, after a navigation the host
    // might start at once.
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        record({{"call", "AddScriptToExecuteOnDocumentCreated"}, {"webview", name}, {"script", safe(script)}});
        const Refusal refused = refusal("AddScriptToExecuteOnDocumentCreated");
        if (FAILED(refused.now)) return refused.now;
        // Counts the scripts accepted and serves as their id as well: the first gets "1". A script
        // refused at once is not counted, and one whose completion is to fail is.
        ++m_scripts;
        // Without a handler nobody waits for the completion, so the script counts as added but not
        // as pending.
        if (handler) {
            Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done(handler);
            const std::wstring id = std::to_wstring(m_scripts);
            ++m_scripts_pending;
            later(
                [this, self = Ref<WebView>(this), done, id, result = refused.later] {
                    // Lowered before the handler is called: a host that navigates or hands over
                    // the new window from inside its completion is then journaled with this script
                    // no longer pending.
                    --m_scripts_pending;
                    record({{"event", "AddScriptToExecuteOnDocumentCreated.completed"}, {"webview", name}});
                    // A failed completion gets a null id, as there is no script to remove later.
                    done->Invoke(result, SUCCEEDED(result) ? id.c_str() : nullptr);
                },
                3);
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
            // Holds the handler until it is called, on the next tick or when the page answers, as
            // the host may release its own pointer once this method returns.
            Ref<ICoreWebView2ExecuteScriptCompletedHandler> done(handler);
            // A script waits for a page that does not answer, and runs once it does.
            if (m_hung) {
                // Kept until answer() runs them. They have no due tick, so a page that stays hung
                // leaves the host without a completion.
                m_held.push_back(done);
            } else {
                // Whatever the script was, the result is the JSON text 0; the script itself is
                // found in the journal and is not run.
                later([done] { done->Invoke(S_OK, L"0"); });
            }
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reload() override {
        record({{"call", "Reload"}, {"closed", closed}});
        if (closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        // The address is taken now, so a navigation that runs before the next tick does not change
        // what is reloaded. The reload then goes through navigate, so the host's rules see it like
        // any other navigation and may cancel it.
        later([this, self = Ref<WebView>(this), target = source] { navigate(target, false, {}); });
        return S_OK;
    }
    // This and the add_ and remove_ pairs that follow pass straight to the Handlers list of their
    // event, where the null checks, the refusals asked for by a test and the tokens are dealt
    // with. A token given by one pair cannot be used with another.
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
        // A target of main tells a message for the page itself from one posted to a frame, which
        // carries the frame's name.
        record({{"call", "PostWebMessageAsString"}, {"target", "main"}, {"message", safe(message)}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR message) override {
        record({{"call", "PostWebMessageAsJson"}, {"target", "main"}, {"message", safe(message)}});
        return S_OK;
    }
    // "AddWebResourceRequestedFilter ... is deprecated": it sees the main frame and its
    // same-origin frames only.
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        record({{"call", "AddWebResourceRequestedFilter"}, {"uri", safe(uri)}, {"context", static_cast<int>(context)}});
        if (const HRESULT refused = refusal("AddWebResourceRequestedFilter").now; FAILED(refused)) return refused;
        // The older call has no argument for the source, so the filter takes document requests,
        // and the last field keeps it from matching frames of another origin.
        m_filters.push_back({safe(uri), context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT, true});
        return S_OK;
    }
    // "Adds a URI and resource context filter for the WebResourceRequested event for the
    // specified request sources."
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
        LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS sources) override {
        record({{"call", "AddWebResourceRequestedFilterWithRequestSourceKinds"},
                {"uri", safe(uri)},
                {"context", static_cast<int>(context)},
                {"sources", static_cast<unsigned>(sources)}});
        // Refused before the filter is stored, so a host that ignores the failure gets no resource
        // events through it.
        if (const HRESULT refused = refusal("AddWebResourceRequestedFilterWithRequestSourceKinds").now;
            FAILED(refused)) {
            return refused;
        }
        // `sources` is a set of flags and is kept whole; filtered() later tests the single source
        // of a request against it.
        m_filters.push_back({safe(uri), context, sources, false});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                     EventRegistrationToken* t) override {
        return m_navigation.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken t) override {
        return m_navigation.remove(t);
    }
    HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* h,
                                                 EventRegistrationToken* t) override {
        return m_content_loading.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken t) override {
        return m_content_loading.remove(t);
    }
    HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* h,
                                                       EventRegistrationToken* t) override {
        return m_close_requested.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken t) override {
        return m_close_requested.remove(t);
    }
    HRESULT STDMETHODCALLTYPE add_ContextMenuRequested(ICoreWebView2ContextMenuRequestedEventHandler* h,
                                                       EventRegistrationToken* t) override {
        return m_context_menu.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_ContextMenuRequested(EventRegistrationToken t) override {
        return m_context_menu.remove(t);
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
    // Reads the flag that fullscreen_element sets before it raises its event, which is how a
    // handler learns whether the element came or went.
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

    // The events a test raises.

    // "Redirects raise this event as well, and the navigation id is the same as the
    // original one." A cancelled hop ends the navigation; one that is not cancelled
    // leads to ContentLoading, which "is raised before any content is loaded, including
    // scripts added with AddScriptToExecuteOnDocumentCreated".
    // `error`: the web error status the navigation fails with, none when it succeeds.
    void navigate(const std::string& uri, bool user, const std::vector<std::string>& redirects,
                  std::optional<int> error = std::nullopt) {
        // One id serves all the hops, the content loading and the completion of this navigation.
        // The count starts at 1 and also goes up for navigations that are cancelled.
        const UINT64 id = ++m_navigations;
        // The address asked for, followed by its redirects. With A and the redirects B and C the
        // host gets three NavigationStarting events, the last two marked as redirected, and the
        // page ends up at C.
        std::vector<std::string> hops{uri};
        hops.insert(hops.end(), redirects.begin(), redirects.end());
        for (std::size_t hop = 0; hop < hops.size(); ++hop) {
            // Each hop has arguments of its own, so its Cancel starts out as FALSE and the host
            // decides afresh on every address.
            Ref<NavigationArgs> args(new NavigationArgs(hops[hop], user, hop > 0, id), false);
            m_navigation.raise(static_cast<ICoreWebView2*>(this),
                               static_cast<ICoreWebView2NavigationStartingEventArgs*>(args.get()));
            record({{"event", "NavigationStarting"},
                    {"webview", name},
                    {"uri", hops[hop]},
                    {"redirected", hop > 0},
                    {"cancelled", args->cancelled()}});
            // The page stays where it was: source and history are set further down, and neither
            // content loading nor a completion is reported.
            if (args->cancelled()) return;
        }
        // Set before ContentLoading is raised, so a handler that asks get_Source already gets the
        // new address.
        source = hops.back();
        m_history.push_back(source);
        Ref<ContentLoadingArgs> loading(new ContentLoadingArgs(id), false);
        m_content_loading.raise(static_cast<ICoreWebView2*>(this),
                                static_cast<ICoreWebView2ContentLoadingEventArgs*>(loading.get()));
        record({{"event", "ContentLoading"}, {"webview", name}, {"uri", source}});
        // resource() would test the filters again, but it also journals requests that no filter
        // takes. Asking first keeps such an entry out of the journal for each ordinary navigation.
        if (filtered(source, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT,
                     COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT, false)) {
            resource(source, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT,
                     COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT, false);
        }
        // Success depends on whether `error` holds a value, not on its number. Without one the
        // status is 0 and the navigation succeeded; with an error of 0 the status is 0 too, but
        // the navigation failed.
        const auto status = static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(error.value_or(0));
        Ref<CompletedArgs> completed(new CompletedArgs(id, status, !error), false);
        m_completed.raise(static_cast<ICoreWebView2*>(this),
                          static_cast<ICoreWebView2NavigationCompletedEventArgs*>(completed.get()));
        // Successful completions are raised but not journaled, so an entry of this kind stands for
        // a failure.
        if (error) record({{"event", "NavigationCompleted"}, {"uri", source}, {"status", *error}});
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
        // Set before the handlers run, so a host that calls Reload or ExecuteScript from its
        // handler is refused, as it would be afterwards.
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) closed = true;
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
            // From here on new scripts are held back, and tick() repeats the event until answer()
            // is called or the webview is closed.
            m_hung = true;
            // Each repeat comes through here again and so sets the time of the next. A failure at
            // 10000 ms is repeated by the first tick at or after 12000 ms.
            m_next_unresponsive = GetTickCount64() + UNRESPONSIVE_REPEAT_MS;
        }
        Ref<FailedArgs> args(new FailedArgs(kind, reason, std::move(frames)), false);
        m_failed.raise(static_cast<ICoreWebView2*>(this),
                       static_cast<ICoreWebView2ProcessFailedEventArgs*>(args.get()));
        record({{"event", "ProcessFailed"}, {"kind", static_cast<int>(kind)}});
    }
    // The page lets go: the scripts that waited for it run.
    void answer() {
        // Cleared before the held scripts are completed, so a script that a handler starts in turn
        // is queued for the next tick and not held again.
        m_hung = false;
        // The list is taken over into a local first, so the handlers called in the loop cannot
        // change what the loop walks. The clear after it is there because a moved-from vector is
        // not promised to be empty.
        auto held = std::move(m_held);
        m_held.clear();
        for (auto& done : held) done->Invoke(S_OK, L"0");
        record({{"event", "answered"}, {"scripts", held.size()}});
    }
    void tick() {
        // Does nothing for a page that answers. A closed webview stops repeating even if it was
        // hung when it closed.
        if (m_hung && !closed && GetTickCount64() >= m_next_unresponsive) {
            process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE,
                           COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE, {});
        }
    }
    void navigate_frame(const std::string& uri, bool user) {
        // Just the question to the host and its answer: the frame's address is not stored, and the
        // webview's source and history stay as they are.
        Ref<NavigationArgs> args(new NavigationArgs(uri, user), false);
        m_frame_navigation.raise(static_cast<ICoreWebView2*>(this),
                                 static_cast<ICoreWebView2NavigationStartingEventArgs*>(args.get()));
        record({{"event", "FrameNavigationStarting"}, {"uri", uri}, {"cancelled", args->cancelled()}});
    }
    // The request reaches the host only through a filter that takes its context and
    // source; a same-origin frame of the main frame is what the deprecated filter also
    // sees ("fires only for the main frame and its same-origin frames").
    void resource(const std::string& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source, bool other_origin_frame) {
        Json entry = {{"event", "WebResourceRequested"}, {"uri", uri}};
        if (!filtered(uri, context, source, other_origin_frame)) {
            entry["raised"] = false;
            record(entry);
            return;
        }
        // One request at a time is put to the host. The response set by the handler is in these
        // arguments when the raise returns.
        Ref<ResourceArgs> args(new ResourceArgs(uri, context, source), false);
        m_resources.raise(static_cast<ICoreWebView2*>(this),
                          static_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args.get()));
        entry["raised"] = true;
        // False when the filter matched but no handler gave a response; in the real engine such a
        // request goes on to the network.
        entry["answered"] = bool(args->response());
        if (const auto& response = args->response()) {
            entry["status"] = response->status;
            entry["headers"] = response->headers;
            entry["size"] = response->body.size();
            // The size is written for every response, the body only where the headers name a text
            // type, which keeps images and other binary data out of the journal.
            if (response->headers.find("text/") != std::string::npos) entry["body"] = response->body;
        }
        record(entry);
    }
    void message(const std::string& frame_name, const std::string& from, const Json& text) {
        Ref<MessageArgs> args(new MessageArgs(from, text), false);
        // The name main stands for the page itself, so its messages go to the webview's own
        // handlers. Any other name is looked up among the frames.
        if (frame_name == "main") {
            m_messages.raise(static_cast<ICoreWebView2*>(this),
                             static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args.get()));
            record({{"event", "WebMessageReceived"}, {"frame", "main"}, {"delivered", !m_messages.empty()}});
            return;
        }
        const auto found = frames.find(frame_name);
        // False both for a frame that was not created and for one on which the host has not
        // registered. The attempt is journaled either way, so a test can check that a message did
        // not arrive.
        const bool delivered = found != frames.end() && !found->second->messages.empty();
        if (delivered) {
            found->second->messages.raise(static_cast<ICoreWebView2Frame*>(found->second.get()),
                                          static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args.get()));
        }
        record({{"event", "WebMessageReceived"}, {"frame", frame_name}, {"delivered", delivered}});
    }
    // "FrameCreated is raised when a new iframe is created" - by the webview for its own
    // iframes only; an iframe inside an iframe is reported by its parent frame.
    void create_frame(const std::string& frame_name, const std::string& parent_name) {
        Ref<Frame> frame(new Frame(frame_name), false);
        // Kept by name for later messages and as a possible parent. A second frame of the same
        // name takes the place of the first, along with the handlers registered on it.
        frames[frame_name] = frame;
        Ref<FrameArgs> args(new FrameArgs(frame.get()), false);
        if (parent_name.empty()) {
            m_frames.raise(static_cast<ICoreWebView2*>(this),
                           static_cast<ICoreWebView2FrameCreatedEventArgs*>(args.get()));
        } else if (const auto parent = frames.find(parent_name); parent != frames.end()) {
            // Raised on the parent frame alone, so a host that listens just to the webview does
            // not hear of nested frames. If the parent is unknown, no event is raised, though the
            // frame is kept and the entry written.
            parent->second->children.raise(static_cast<ICoreWebView2Frame*>(parent->second.get()),
                                           static_cast<ICoreWebView2FrameCreatedEventArgs*>(args.get()));
        }
        record({{"event", "FrameCreated"}, {"frame", frame_name}, {"parent", parent_name}});
    }
    void new_window(const std::string& uri, bool user) {
        Ref<NewWindowArgs> args(new NewWindowArgs(uri, user), false);
        m_new_window.raise(static_cast<ICoreWebView2*>(this),
                           static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args.get()));
        // Without a deferral the answer is final once the handlers have returned. With one, a
        // first entry is written here and settle writes a second when the host completes. If the
        // host completes while still in its handler, the completed entry comes first.
        if (!args->deferred())
            args->settle(false);
        else
            record({{"event", "NewWindowRequested"}, {"uri", uri}, {"deferred", true}});
    }
    // ICoreWebView2::add_ContainsFullScreenElementChanged: "`ContainsFullScreenElementChanged`
    // triggers when the `ContainsFullScreenElement` property changes. An HTML element inside
    // the WebView may enter fullscreen to the size of the WebView or leave fullscreen."
    // "The listener of `ContainsFullScreenElementChanged` may resize the WebView in
    // response": the engine changes nothing outside its bounds, the window is the host's.
    void fullscreen_element(bool contains) {
        // The event has no arguments that carry the state, so the flag must be right before the
        // handlers ask for it.
        m_fullscreen_element = contains;
        m_fullscreen.raise(static_cast<ICoreWebView2*>(this), static_cast<IUnknown*>(nullptr));
        record({{"event", "ContainsFullScreenElementChanged"}, {"contains", contains}});
    }
    void download(const std::string& uri, const std::string& result) {
        Ref<Download> operation(new Download(uri), false);
        // A fixed path stands for the engine's suggestion. The journal shows it again if the host
        // leaves it alone, or the host's own path if it puts one.
        Ref<DownloadArgs> args(new DownloadArgs(operation.get(), "C:\\users\\Public\\Downloads\\struk.pdf"), false);
        m_downloads.raise(static_cast<ICoreWebView2*>(this),
                          static_cast<ICoreWebView2DownloadStartingEventArgs*>(args.get()));
        record({{"event", "DownloadStarting"},
                {"uri", uri},
                {"cancelled", args->cancelled()},
                {"handled", args->handled()},
                {"path", args->path()}});
        // Comes after DownloadStarting, so a handler registered during that event hears of the
        // change. The local Ref has kept the operation alive in between. Any result other than
        // completed counts as interrupted.
        operation->finish(result == "completed" ? COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED
                                                : COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED);
    }
    void context_menu(const std::vector<std::string>& items) {
        Ref<ContextMenuArgs> args(new ContextMenuArgs(items), false);
        m_context_menu.raise(static_cast<ICoreWebView2*>(this),
                             static_cast<ICoreWebView2ContextMenuRequestedEventArgs*>(args.get()));
        // The menu is read after the handlers have returned, so the entry shows what they left of
        // it.
        record({{"event", "ContextMenuRequested"}, {"shown", args->shown()}});
    }
    // "WindowCloseRequested is raised when content inside the WebView requested to close
    // the window, such as after window.close is run."
    void close_requested() {
        m_close_requested.raise(static_cast<ICoreWebView2*>(this), static_cast<IUnknown*>(nullptr));
        // `handled` says whether a handler was registered for the event, not what it did.
        record({{"event", "WindowCloseRequested"}, {"webview", name}, {"handled", !m_close_requested.empty()}});
    }
    // The state a host sets up on a webview, as counts and flags. It is taken when a new window is
    // handed over, and the settings command uses the settings part of it.
    Json describe() const {
        return {{"scripts_added", m_scripts},
                {"scripts_pending", m_scripts_pending},
                {"settings", m_settings->all()},
                {"navigation_rule", !m_navigation.empty()},
                {"new_window_rule", !m_new_window.empty()},
                {"messages", !m_messages.empty()},
                {"filters", m_filters.size()}};
    }

    // These are public because run_command and the controller work with them directly.
    HWND parent;
    std::string name;
    std::string source;
    // The frames created so far, by name. They are not removed when the page navigates.
    std::map<std::string, Ref<Frame>> frames;
    // Set when the controller is closed or the browser process exits. It is not cleared again:
    // recovery takes a new controller, which brings a new webview.
    bool closed = false;

private:
    struct Filter {
        std::string uri;
        COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS sources;
        bool deprecated;
    };
    bool filtered(const std::string& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source, bool other_origin_frame) const {
        return std::any_of(m_filters.begin(), m_filters.end(), [&](const Filter& filter) {
            const auto star = filter.uri.find('*');
            const bool address = uri.compare(0, star, filter.uri, 0, star) == 0;
            const bool kind = filter.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter.context == context;
            // Both are flag values, so one common bit is enough for a filter that takes several
            // sources.
            const bool from = (static_cast<unsigned>(filter.sources) & static_cast<unsigned>(source)) != 0;
            // One filter that agrees on all counts is enough. The last condition keeps the older
            // kind of filter from seeing requests of a frame from another origin.
            return address && kind && from && !(filter.deprecated && other_origin_frame);
        });
    }

    int m_scripts = 0;
    int m_scripts_pending = 0;
    UINT64 m_navigations = 0;
    // The addresses visited, with the current one last. navigate adds to it and GoBack takes from
    // it.
    std::vector<std::string> m_history;
    Ref<Settings> m_settings{new Settings(), false};
    std::vector<Filter> m_filters;
    // The names passed here and below are what a test writes to have a registration refused. They
    // have no prefix, so add_FrameCreated refuses the webview's and Frame.add_FrameCreated the one
    // on a frame.
    Handlers<ICoreWebView2NavigationStartingEventHandler> m_navigation{"add_NavigationStarting"};
    Handlers<ICoreWebView2NavigationStartingEventHandler> m_frame_navigation{"add_FrameNavigationStarting"};
    Handlers<ICoreWebView2ContentLoadingEventHandler> m_content_loading{"add_ContentLoading"};
    Handlers<ICoreWebView2NewWindowRequestedEventHandler> m_new_window{"add_NewWindowRequested"};
    Handlers<ICoreWebView2WebMessageReceivedEventHandler> m_messages{"add_WebMessageReceived"};
    Handlers<ICoreWebView2WebResourceRequestedEventHandler> m_resources{"add_WebResourceRequested"};
    Handlers<ICoreWebView2FrameCreatedEventHandler> m_frames{"add_FrameCreated"};
    Handlers<ICoreWebView2DownloadStartingEventHandler> m_downloads{"add_DownloadStarting"};
    Handlers<ICoreWebView2ContainsFullScreenElementChangedEventHandler> m_fullscreen{
        "add_ContainsFullScreenElementChanged"};
    Handlers<ICoreWebView2WindowCloseRequestedEventHandler> m_close_requested{"add_WindowCloseRequested"};
    Handlers<ICoreWebView2ContextMenuRequestedEventHandler> m_context_menu{"add_ContextMenuRequested"};
    bool m_fullscreen_element = false;
    Handlers<ICoreWebView2ProcessFailedEventHandler> m_failed{"add_ProcessFailed"};
    Handlers<ICoreWebView2NavigationCompletedEventHandler> m_completed{"add_NavigationCompleted"};
    static constexpr ULONGLONG UNRESPONSIVE_REPEAT_MS = 2000;
    bool m_hung = false;
    // Milliseconds as GetTickCount64 counts them, and not ticks of the timer. It has a meaning
    // only while m_hung is set.
    ULONGLONG m_next_unresponsive = 0;
    std::vector<Ref<ICoreWebView2ExecuteScriptCompletedHandler>> m_held;
};

// The cast relies on the host handing back a webview that was created here, as it gets from
// get_CoreWebView2.
Json describe_new_window(ICoreWebView2* webview) { return static_cast<WebView*>(webview)->describe(); }

// The webview of the shell's main window, the popups' webviews after it, and the window
// the last controller was asked for.
Ref<WebView> g_webview;
// In the order of creation; commands for a popup go to the last one. A popup stays in the list
// after its window is gone, which lets a test ask afterwards whether the window still exists.
std::vector<Ref<WebView>> g_popups;
// Known from the moment a controller is asked for, so a test can have the window closed before
// there is a webview.
HWND g_parent = nullptr;

class Controller final : public Com<StubICoreWebView2Controller, IID_ICoreWebView2Controller> {
public:
    // Shares the webview with the globals above, so the commands of a test can still reach it
    // after the host has released the controller.
    explicit Controller(WebView* webview) : m_webview(webview) {}
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
        m_webview->AddRef();
        *out = m_webview.get();
        return S_OK;
    }
    // ICoreWebView2Controller::Bounds: "Bounds are relative to the parent `HWND`", in its
    // pixels; the engine draws at the monitor's scale itself (ShouldDetectMonitorScaleChanges).
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        // Kept for get_Bounds in full, while the journal gets the width and height and leaves out
        // the position.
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
        // Calls the host makes afterwards are refused by the webview's own check. The webview
        // object itself stays, since others hold references to it.
        m_webview->closed = true;
        return S_OK;
    }

private:
    Ref<WebView> m_webview;
    RECT m_bounds{};
};

// Controllers still being made, by the window they are for. The runtime's maintainers
// (WebView2Feedback #2384): when the parent window receives WM_NCDESTROY before the
// controller is made, "in its WndProc we will tell app the failure (the windows has been
// destroyed)" - the handler gets E_ABORT there and then.
std::map<HWND, std::pair<WNDPROC, Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>>> g_pending;

// Stands in for the window procedure of a parent while its controller is being made, to notice the
// window being destroyed. Every message still reaches the original procedure.
// CreateCoreWebView2Controller installs it, and whichever comes first, the destruction or the
// finished controller, takes it out again.
LRESULT CALLBACK watch_parent(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    const auto found = g_pending.find(window);
    if (found == g_pending.end()) return DefWindowProcW(window, message, wparam, lparam);
    // Copied out because the entry is erased below, and the procedure is still needed for the call
    // at the end.
    const WNDPROC original = found->second.first;
    if (message == WM_NCDESTROY) {
        // A second reference, so the handler outlives the erased entry and can still be called.
        auto done = found->second.second;
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
        // Removed before the handler is told. The creation task queued earlier will find no entry
        // for this window and do nothing, so the host gets one answer and not two.
        g_pending.erase(found);
        record({{"event", "CreateCoreWebView2Controller.aborted"}});
        done->Invoke(E_ABORT, nullptr);
    }
    // Also done for WM_NCDESTROY, so the host's own clean-up of the window runs, after it has been
    // told of the failure.
    return CallWindowProcW(original, window, message, wparam, lparam);
}

class Environment final : public Com<StubICoreWebView2Environment, IID_ICoreWebView2Environment> {
public:
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        record({{"call", "CreateCoreWebView2Controller"}, {"parent_is_window", IsWindow(parent) != FALSE}});
        // Remembered at once and not when the controller is ready, for the close command that may
        // come in between.
        g_parent = parent;
        Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
        // SetWindowLongPtrW returns the procedure it replaces, which must be kept to pass messages
        // on and to put it back.
        const auto original = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(parent, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(watch_parent)));
        // Holds the handler until it is answered. The entry doubles as the sign that the creation
        // is still going on.
        g_pending[parent] = {original, done};
        const char* slow = std::getenv("QOVA_WEBVIEW2_STANDIN_SLOW");
        later(
            [done, parent] {
                const auto pending = g_pending.find(parent);
                // The window was destroyed in the meantime and the handler has had its E_ABORT.
                if (pending == g_pending.end()) return;
                // The window gets its own procedure back before the host is told, so whatever the
                // handler does to the window happens without the watcher.
                SetWindowLongPtrW(parent, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(pending->second.first));
                g_pending.erase(pending);
                // A new controller in the main window (its engine started again) replaces its
                // webview; any other parent is a popup's.
                const bool popup = g_webview && g_webview->parent != parent;
                Ref<WebView> webview(new WebView(parent, popup ? "popup" : "main"), false);
                if (popup) {
                    g_popups.push_back(webview);
                } else {
                    // Stored before the handler is called, so popups asked for from now on are
                    // recognised by having another parent. Replacing the Ref drops the reference
                    // to the webview of an engine that had failed.
                    g_webview = webview;
                }
                // The task's own reference ends with the task. A host that wants to keep the
                // controller has to take one of its own in the handler.
                Ref<Controller> controller(new Controller(webview.get()), false);
                done->Invoke(S_OK, controller.get());
            },
            slow ? std::max(1, std::atoi(slow)) : 1);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** out) override {
        // The stream is read to its end now, from where it stands, so the host may release it
        // after the call. A body of 10000 bytes comes in pieces of 4096, 4096 and 1808. No stream
        // means an empty body.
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
        // The suffix sets this version apart from the plain number that the loader's own version
        // call reports.
        return hand_out("120.0.0.0 stand-in", version);
    }
};

// --- The test's commands ----------------------------------------------------------------

void run_command(const Json& command) {
    // A command without an event ends up as an unknown one, or as no_webview if there is no
    // webview yet.
    const std::string event = command.value("event", "");
    // The window may be closed while the engine is still being created.
    if (event == "close" && !g_webview && g_parent != nullptr) {
        // Posted to the queue, so the window handles it from the message loop, as it would a click
        // on its close box.
        PostMessageW(g_parent, WM_CLOSE, 0, 0);
        return;
    }
    if (!g_webview) {
        // Journaled rather than ignored, so a test that sends its command too early can see why
        // nothing happened.
        record({{"event", "no_webview"}, {"command", event}});
        return;
    }
    const bool popup = command.value("webview", "main") == "popup";
    if (popup && g_popups.empty()) {
        record({{"event", "no_webview"}, {"command", event}, {"webview", "popup"}});
        return;
    }
    // The popup meant is the one opened last. The main webview is used when the command names
    // none.
    WebView& webview = popup ? *g_popups.back().get() : *g_webview.get();
    const bool user = command.value("user", false);
    if (event == "navigate") {
        // Presence is tested apart from the value, because a navigation with an error of 0 is
        // still a failed one.
        const auto error = command.contains("error") ? std::optional<int>(command.value("error", 0)) : std::nullopt;
        webview.navigate(command.value("uri", ""), user, command.value("redirects", std::vector<std::string>()), error);
    } else if (event == "process_failed") {
        static const std::map<std::string, COREWEBVIEW2_PROCESS_FAILED_KIND> kinds = {
            {"browser_exited", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED},
            {"render_exited", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED},
            {"unresponsive", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE},
            {"frame_exited", COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED},
        };
        const auto kind = kinds.find(command.value("kind", ""));
        // Nothing is raised for a kind that is not in the table, as there is no sensible failure
        // to fall back on.
        if (kind == kinds.end()) {
            record({{"event", "unknown_command"}, {"command", event}});
            return;
        }
        std::vector<Ref<FrameInfo>> frames;
        for (const auto& frame : command.value("frames", Json::array())) {
            frames.emplace_back(new FrameInfo(frame.value("name", ""), frame.value("source", "")), false);
        }
        // Any other reason, or none, is taken as a crash.
        const auto reason = command.value("reason", "") == "out_of_memory"
                                ? COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY
                                : COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED;
        webview.process_failed(kind->second, reason, std::move(frames));
    } else if (event == "answer") {
        webview.answer();
    } else if (event == "navigate_frame") {
        webview.navigate_frame(command.value("uri", ""), user);
    } else if (event == "resource") {
        // Context and source are the numbers of the SDK's enumerations. Left out, they describe a
        // document requested by a document.
        webview.resource(command.value("uri", ""),
                         static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(
                             command.value("context", static_cast<int>(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT))),
                         static_cast<COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS>(command.value(
                             "source", static_cast<int>(COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT))),
                         command.value("other_origin_frame", false));
    } else if (event == "frame") {
        webview.create_frame(command.value("frame", ""), command.value("parent", ""));
    } else if (event == "context_menu") {
        webview.context_menu(command.value("items", std::vector<std::string>()));
    } else if (event == "close_requested") {
        webview.close_requested();
    } else if (event == "settings") {
        // Lists the settings in force, defaults included, and not just the ones the host changed.
        record({{"event", "settings"}, {"webview", webview.name}, {"values", webview.describe()["settings"]}});
    } else if (event == "popup_window") {
        // Checks the window itself and not the webview: whether it still exists, and whether the
        // main window owns it, as Windows keeps an owned window above its owner.
        record({{"event", "popup_window"},
                {"exists", IsWindow(webview.parent) != FALSE},
                {"owner_is_main", GetWindow(webview.parent, GW_OWNER) == g_webview->parent}});
    } else if (event == "message") {
        // A command without text delivers JSON null, which lets a test see how the host takes a
        // message that is not a string.
        webview.message(command.value("frame", "main"), command.value("source", ""), command.value("text", Json()));
    } else if (event == "fullscreen_element") {
        webview.fullscreen_element(command.value("contains", false));
    } else if (event == "new_window") {
        webview.new_window(command.value("uri", ""), user);
    } else if (event == "download") {
        webview.download(command.value("uri", ""), command.value("result", "completed"));
    } else if (event == "close") {
        // Posted and not sent, so the window is not torn down in the middle of this tick while the
        // webview is still in use here.
        PostMessageW(webview.parent, WM_CLOSE, 0, 0);
    } else if (event == "minimize") {
        // What the cashier's click on the minimise box does, so that the host's window is
        // put away by the system and not by the host.
        PostMessageW(webview.parent, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    } else if (event == "geometry") {
        // What the host's window measures, in the pixels of its screen, and the scale the
        // system draws it at.
        RECT frame{};
        RECT client{};
        // The outer frame is in screen coordinates, so its size is a difference. The client area
        // starts at 0,0, so its right and bottom edges are already its width and height.
        GetWindowRect(webview.parent, &frame);
        GetClientRect(webview.parent, &client);
        record({{"event", "geometry"},
                {"window", {frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top}},
                {"client", {client.right, client.bottom}},
                {"window_dpi", GetDpiForWindow(webview.parent)},
                {"awareness", static_cast<int>(GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()))},
                {"per_monitor_v2", AreDpiAwarenessContextsEqual(GetThreadDpiAwarenessContext(),
                                                                DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) != FALSE}});
    } else if (event == "dpi_changed") {
        // What Windows sends a window of a program aware of each monitor's scale when that
        // scale changes (WM_DPICHANGED: "The LOWORD of the wParam contains the X-axis value
        // of the new DPI of the window"; "lParam: A pointer to a RECT structure that provides
        // a suggested size and position of the current window scaled for the new DPI").
        const UINT dpi = command.value("dpi", 96U);
        const auto rect = command.value("rect", std::vector<LONG>{0, 0, 0, 0});
        // The command gives position and size, a RECT wants edges: 100, 50, 800, 600 becomes left
        // 100, top 50, right 900, bottom 650.
        RECT suggested{rect.at(0), rect.at(1), rect.at(0) + rect.at(2), rect.at(1) + rect.at(3)};
        // Sent and not posted, because the message points to a RECT on this stack that must still
        // be there when the window reads it. It also means that the host has dealt with the change
        // before the entry is written. Both halves of wParam get the same value.
        SendMessageW(webview.parent, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
        record({{"event", "dpi_changed"}, {"dpi", dpi}});
    } else if (event == "window_state") {
        record({{"event", "window_state"},
                {"iconic", IsIconic(webview.parent) != FALSE},
                {"visible", IsWindowVisible(webview.parent) != FALSE},
                {"foreground", GetForegroundWindow() == webview.parent}});
    } else {
        record({{"event", "unknown_command"}, {"command", event}});
    }
}

// The heartbeat of the simulated engine, called by the timer from the host's message loop. It
// first runs the work that has fallen due, then repeats the report of a hung page, and last
// carries out the commands waiting in the folder. Everything runs on the thread that created the
// environment, so the globals need no lock.
void CALLBACK on_tick(HWND, UINT, UINT_PTR, DWORD) {
    ++g_tick;
    // Due tasks are taken out of the queue before any of them runs, because a task may call
    // later() and change the queue under the loop. What it adds waits for a following tick.
    std::vector<std::function<void()>> due;
    for (auto it = g_later.begin(); it != g_later.end();) {
        if (it->first <= g_tick) {
            due.push_back(std::move(it->second));
            // erase returns the entry after the removed one, so the loop goes on from there
            // without a step. The order of queueing is kept among the tasks due together.
            it = g_later.erase(it);
        } else {
            ++it;
        }
    }
    // Run ahead of the commands, so completions from earlier ticks reach the host before the next
    // event of the test.
    for (auto& task : due) task();
    if (g_webview) g_webview->tick();
    const auto dir = folder();
    // Without a folder the queued work above still runs, and there are no commands to look for.
    if (dir.empty()) return;
    std::vector<std::filesystem::path> commands;
    std::error_code error;
    // With the error code the iterator does not throw if the folder is missing; the loop then has
    // nothing to walk. The names are gathered first, since the files are deleted further down and
    // that should not happen during the walk.
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        const auto name = entry.path().filename().string();
        if (name.rfind("command-", 0) == 0 && entry.path().extension() == ".json") commands.push_back(entry.path());
    }
    // Sorted as text, so command-10.json comes before command-2.json; numbers need leading zeros
    // to run in their order.
    std::sort(commands.begin(), commands.end());
    for (const auto& path : commands) {
        std::ifstream file(path, std::ios::binary);
        // With exceptions turned off a broken file gives a discarded value instead of throwing out
        // of a timer callback.
        const Json command = Json::parse(file, nullptr, false);
        // Closed before the removal, as Windows does not delete a file that is open this way.
        file.close();
        // Removed before the command runs, so a message loop started by a handler, whose ticks
        // come back here, does not find the same command again. A file that could not be parsed is
        // removed as well and is not tried a second time.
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
    // A null folder is written as JSON null and an empty one as an empty string, so a test can
    // tell which of the two the host passed.
    Json entry = {{"call", "CreateCoreWebView2EnvironmentWithOptions"},
                  {"browser_folder", browser_folder ? Json(safe(browser_folder)) : Json()},
                  {"user_data_folder", user_data_folder ? Json(safe(user_data_folder)) : Json()},
                  {"options", options != nullptr}};
    // "Language: The default display language for WebView. It applies to browser UI such
    // as context menu and dialogs."
    if (options != nullptr) {
        LPWSTR language = nullptr;
        LPWSTR target = nullptr;
        // The strings belong to the caller, so they are freed below once copied into the entry.
        // One that was not obtained stays null, which CoTaskMemFree accepts.
        if (SUCCEEDED(options->get_Language(&language))) entry["language"] = safe(language);
        if (SUCCEEDED(options->get_TargetCompatibleBrowserVersion(&target))) entry["target_version"] = safe(target);
        CoTaskMemFree(language);
        CoTaskMemFree(target);
    }
    record(entry);
    // Comes after the entry, so a call without a handler is journaled too, but starts no timer.
    if (handler == nullptr) return E_POINTER;
    // The engine answers on the caller's thread, from its message loop.
    SetTimer(nullptr, 0, 50, on_tick);
    Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(handler);
    // The handler is called from a later tick, not from inside this call, so the host has to pump
    // messages to get its environment.
    later([done] {
        // The task gives up its reference when it ends; the environment lives on only if the host
        // has taken one.
        Ref<Environment> environment(new Environment(), false);
        done->Invoke(S_OK, environment.get());
    });
    return S_OK;
}

// Lets the host ask whether there is a runtime before it creates an environment. It neither starts
// the timer nor depends on it, and it answers at once.
__declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR browser_folder, LPWSTR* version) {
    record({{"call", "GetAvailableCoreWebView2BrowserVersionString"},
            {"browser_folder", browser_folder ? Json(safe(browser_folder)) : Json()}});
    if (version == nullptr) return E_POINTER;
    *version = nullptr;
    // It is the presence of the variable that counts, not its value. The version has been set to
    // null by then, so the host gets no string to free along with the failure.
    if (std::getenv("QOVA_WEBVIEW2_STANDIN_NO_RUNTIME")) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    return hand_out("120.0.0.0", version);
}

}  // extern "C"
