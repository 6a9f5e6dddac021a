/*
 * Runs the shell's Win32 window with a WebView2 engine inside it and turns engine events into
 * calls to the callbacks in m_spec. Start-up is a chain: create places the native window and asks
 * for an environment, on_environment asks for a controller, and on_controller adds settings,
 * scripts and handlers, then navigates. Until the chain ends m_controller is null, so message
 * handling tests it first. Page requests leave through on_page_message, and their answers return
 * through a ReplyTarget that posts to the UI thread. State is reported in logical pixels,
 * converted by m_scale; m_fullscreen holds the way back from full screen.
 */
#include "platform/windows/webview_window_windows.hpp"

#include <shlwapi.h>

#include <cmath>
#include <cwchar>
#include <mutex>
#include <utility>

#include "common/app_identity.hpp"
#include "platform/app_data_dir.hpp"
#include "platform/windows/com_handler.hpp"
#include "platform/windows/page_transport_webview2.hpp"
#include "platform/windows/system_text.hpp"

namespace qova::platform::windows_backend {

namespace {

using EnvironmentCompleted =
    ComHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
               IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
using ControllerCompleted =
    ComHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
               IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
using ScriptAdded = ComHandler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                               IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using NavigationStarting =
    ComHandler<ICoreWebView2NavigationStartingEventHandler, IID_ICoreWebView2NavigationStartingEventHandler,
               ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
using NewWindowRequested =
    ComHandler<ICoreWebView2NewWindowRequestedEventHandler, IID_ICoreWebView2NewWindowRequestedEventHandler,
               ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
using WebMessageReceived =
    ComHandler<ICoreWebView2WebMessageReceivedEventHandler, IID_ICoreWebView2WebMessageReceivedEventHandler,
               ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;
using WebResourceRequested =
    ComHandler<ICoreWebView2WebResourceRequestedEventHandler, IID_ICoreWebView2WebResourceRequestedEventHandler,
               ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;
using DownloadStarting =
    ComHandler<ICoreWebView2DownloadStartingEventHandler, IID_ICoreWebView2DownloadStartingEventHandler, ICoreWebView2*,
               ICoreWebView2DownloadStartingEventArgs*>;
using DownloadStateChanged =
    ComHandler<ICoreWebView2StateChangedEventHandler, IID_ICoreWebView2StateChangedEventHandler,
               ICoreWebView2DownloadOperation*, IUnknown*>;
using FullScreenElementChanged =
    ComHandler<ICoreWebView2ContainsFullScreenElementChangedEventHandler,
               IID_ICoreWebView2ContainsFullScreenElementChangedEventHandler, ICoreWebView2*, IUnknown*>;
using FrameCreated = ComHandler<ICoreWebView2FrameCreatedEventHandler, IID_ICoreWebView2FrameCreatedEventHandler,
                                ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs*>;
using FrameMessageReceived =
    ComHandler<ICoreWebView2FrameWebMessageReceivedEventHandler, IID_ICoreWebView2FrameWebMessageReceivedEventHandler,
               ICoreWebView2Frame*, ICoreWebView2WebMessageReceivedEventArgs*>;
using FrameDestroyed = ComHandler<ICoreWebView2FrameDestroyedEventHandler, IID_ICoreWebView2FrameDestroyedEventHandler,
                                  ICoreWebView2Frame*, IUnknown*>;

// Text the engine hands out is the caller's to free.
class EngineText {
public:
    EngineText() = default;
    // CoTaskMemFree accepts null, so an object whose getter failed or never ran needs no special
    // case.
    ~EngineText() { ::CoTaskMemFree(m_text); }
    // A copy would free the same text twice.
    EngineText(const EngineText&) = delete;
    EngineText& operator=(const EngineText&) = delete;
    // Meant for one getter call per object: a second call would overwrite the pointer and lose the
    // first text without freeing it.
    LPWSTR* out() { return &m_text; }
    // A wstring_view must not be built from a null pointer, so missing text becomes an empty view.
    std::wstring_view view() const { return m_text ? std::wstring_view(m_text) : std::wstring_view(); }
    std::string utf8() const { return to_utf8(view()); }

private:
    LPWSTR m_text = nullptr;
};

// Runs one engine getter and returns its text as UTF-8. A failed getter gives an empty string,
// which callers cannot tell from an empty answer; the navigation and popup rules are then asked
// about an empty address.
template <typename Getter>
std::string engine_string(Getter getter) {
    EngineText text;
    if (FAILED(getter(text.out()))) return {};
    return text.utf8();
}

bool engine_flag(HRESULT result, BOOL value) { return SUCCEEDED(result) && value != FALSE; }

// Holds the object a reply goes to (the webview or one of its frames) until the answer
// comes. The answer may come on any thread; the engine's objects are touched, and
// released, only on the UI thread.
class ReplyTarget {
public:
    ReplyTarget(WebView2Window::Post post, IUnknown* target) : m_post(std::move(post)), m_target(target) {
        // The reference taken here is given back exactly once: by the task that send posts, or by
        // the destructor's task when no answer was sent.
        m_target->AddRef();
    }
    ReplyTarget(const ReplyTarget&) = delete;
    ReplyTarget& operator=(const ReplyTarget&) = delete;
    ~ReplyTarget() {
        // Reached with a target only when the request was dropped unanswered. The last copy of the
        // reply function may die on another thread, so even the bare release is posted. No lock is
        // needed, since nobody else can still hold this object.
        if (auto* target = std::exchange(m_target, nullptr)) m_post([target] { target->Release(); });
    }

    // Sends at most one reply. The first caller takes the pointer out under the lock and leaves
    // null behind; a second call, even at the same moment from another thread, finds null and
    // returns without posting.
    void send(std::string text) {
        IUnknown* target = nullptr;
        {
            std::lock_guard lock(m_mutex);
            target = std::exchange(m_target, nullptr);
        }
        if (target == nullptr) return;
        // The task captures the pointer and the text but not this object, which may be gone by the
        // time the UI thread runs it.
        m_post([target, text = std::move(text)] {
            const std::wstring wide = to_wide(text);
            ComPtr<ICoreWebView2Frame2> frame;
            ComPtr<ICoreWebView2> webview;
            // The target is known only as IUnknown, so the interface it answers to decides how to
            // post: a frame receives the message itself, otherwise it goes to the webview's top
            // document.
            if (SUCCEEDED(target->QueryInterface(IID_ICoreWebView2Frame2, reinterpret_cast<void**>(frame.put())))) {
                frame->PostWebMessageAsString(wide.c_str());
            } else if (SUCCEEDED(target->QueryInterface(IID_ICoreWebView2, reinterpret_cast<void**>(webview.put())))) {
                webview->PostWebMessageAsString(wide.c_str());
            }
            // Gives back the constructor's reference, whether or not either post was possible.
            target->Release();
        });
    }

private:
    WebView2Window::Post m_post;
    std::mutex m_mutex;
    IUnknown* m_target;
};

// The embedded file at `url` when it lies on the asset host, else nothing. The engine
// hands the address over normalised: scheme and host in lower case.
std::optional<std::string> asset_path(std::string_view url, const WindowSpec& spec) {
    // The closing slash is part of the prefix, so a host that merely begins with the asset host's
    // name does not match.
    const std::string prefix = spec.asset_scheme + "://" + spec.asset_host + "/";
    if (url.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view rest = url.substr(prefix.size() - 1);
    // Drops query and fragment, leaving "/img/a.png" in the example. Without either, find_first_of
    // returns npos and the whole rest stays.
    rest = rest.substr(0, rest.find_first_of("?#"));
    return std::string(rest);
}

HICON icon_from_png(std::span<const std::uint8_t> png, int size) {
    // A null result means the window gets no icon of its own; create then skips WM_SETICON.
    if (png.empty()) return nullptr;
    // Icon resources may hold a PNG image as it is.
    return ::CreateIconFromResourceEx(const_cast<PBYTE>(png.data()), static_cast<DWORD>(png.size()), TRUE, 0x00030000,
                                      size, size, LR_DEFAULTCOLOR);
}

// The WebView2 profile: cookies and storage of the web application, which hold the
// cashier's session, in the user's local application folder under the identifier.
std::wstring user_data_folder() {
    const auto base = app_cache_dir();
    // Without a base folder the result is empty rather than a relative "EBWebView", which would
    // depend on the working directory.
    if (base.empty()) return {};
    return (base / "EBWebView").wstring();
}

}  // namespace

// The base class is initialised first, so spec.label is read before spec is moved into m_spec.
// m_post captures gui and not this: replies can still be posted after the window is gone, but gui
// must outlive them.
WebView2Window::WebView2Window(WindowsGui& gui, WindowSpec spec)
    : NativeWindow(gui, spec.label),
      m_post([&gui](std::function<void()> task) { gui.post(std::move(task)); }),
      m_spec(std::move(spec)) {}

// Clears the flag first, so that an environment or controller answer still on its way finds the
// window dead and does not touch it.
WebView2Window::~WebView2Window() {
    *m_alive = false;
    // Null when WM_DESTROY has already closed the controller, so it is not closed a second time
    // here.
    if (m_controller) m_controller->Close();
}

// Returns as soon as the native window stands and the engine's start has been accepted; the engine
// itself arrives later. An error up to that point is this function's result, a later one is
// reported through m_spec.engine_failed. On an early return the unique_ptr takes the half-made
// window down.
Result<std::unique_ptr<WebView2Window>> WebView2Window::create(WindowsGui& gui, const WebView2Loader& loader,
                                                               WindowSpec spec) {
    std::unique_ptr<WebView2Window> self(new WebView2Window(gui, std::move(spec)));

    // Sizes are logical pixels: 96 per inch.
    if (HDC screen = ::GetDC(nullptr)) {
        const int dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
        // A screen at 120 dots per inch gives 1.25. This comes before create_native because
        // Windows asks for size limits while a window is being created, and on_message computes
        // them with m_scale.
        if (dpi > 0) self->m_scale = dpi / 96.0;
        ::ReleaseDC(nullptr, screen);
    }
    const std::wstring title = to_wide(self->m_spec.title);
    // The undecorated style has no caption but keeps the thick frame, so the window can still be
    // resized. current_state later tells the two apart by the caption bits.
    const DWORD style = self->m_spec.initial_state.decorations ? WS_OVERLAPPEDWINDOW : (WS_POPUP | WS_THICKFRAME);
    // The default position and size are only placeholders; apply_initial_state sets the real ones
    // once the window exists and its frame can be computed.
    if (auto made = self->create_native(title, style, 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT);
        !made) {
        return tl::unexpected(made.error());
    }
    if (HICON big = icon_from_png(self->m_spec.icon_png, 32)) {
        ::SendMessageW(self->hwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    }
    if (HICON small = icon_from_png(self->m_spec.icon_png, 16)) {
        ::SendMessageW(self->hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
    }
    self->apply_initial_state();

    const std::wstring profile = user_data_folder();
    WebView2Window* raw = self.get();
    // A weak pointer, so that the callback does not keep the flag alive after the window: a gone
    // window shows as expired, one in the middle of its destructor as false.
    std::weak_ptr<bool> alive = self->m_alive;
    auto* handler = EnvironmentCompleted::make([raw, alive](HRESULT result, ICoreWebView2Environment* environment) {
        if (!alive.expired() && *alive.lock()) raw->on_environment(result, environment);
    });
    const HRESULT started = loader.create_environment(profile, handler);
    // The engine holds its own reference for as long as it needs the handler; this gives up the
    // one from make. The same pairing follows each handler made in this code.
    handler->Release();
    if (FAILED(started)) return fail("CreateCoreWebView2EnvironmentWithOptions: " + error_text(started));
    return self;
}

// Positions on a screen left of or above the main one are negative; adding a half and
// truncating would move them by a pixel at every save and restore.
int WebView2Window::physical(int logical) const { return static_cast<int>(std::lround(logical * m_scale)); }
// The inverse of physical. At scale 1.25, 801 logical becomes 1001.25 and so 1001 physical, and
// 1001 / 1.25 = 800.8 gives 801 again. At scales of 1 and above a saved logical value survives the
// trip unchanged, so it does not drift from one start to the next.
int WebView2Window::logical(int physical) const { return static_cast<int>(std::lround(physical / m_scale)); }

// The frame the window's style adds around its client area.
SIZE WebView2Window::frame_size(LONG_PTR style) const {
    // Starting from an empty rectangle, the adjusted one consists of the frame alone: its left and
    // top come out negative, and the differences are the total width and height added.
    RECT frame{0, 0, 0, 0};
    ::AdjustWindowRectEx(&frame, static_cast<DWORD>(style), FALSE, 0);
    return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

// Placements are in work-area coordinates, which is what the saved position keeps.
void WebView2Window::apply_initial_state() {
    const WindowState& state = m_spec.initial_state;
    const SIZE frame = frame_size(::GetWindowLongPtrW(hwnd(), GWL_STYLE));
    // The saved or default size is that of the client area, so the frame is added after scaling. A
    // width of 1200 at scale 1.25 with a 16 pixel frame gives 1500 + 16 = 1516.
    const int width = physical(state.size ? state.size->width : m_spec.width) + frame.cx;
    const int height = physical(state.size ? state.size->height : m_spec.height) + frame.cy;
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // Centres within the work area. The work area's own offset is not added, because placement
    // coordinates already count from its corner: 1920 wide with a window of 1516 gives x = 202.
    POINT origin{(work.right - work.left - width) / 2, (work.bottom - work.top - height) / 2};
    if (state.position) {
        const POINT saved{physical(state.position->x), physical(state.position->y)};
        // A position on a screen that is no longer there would hide the window.
        const RECT on_screen{saved.x + work.left, saved.y + work.top, saved.x + work.left + width,
                             saved.y + work.top + height};
        // MonitorFromRect wants screen coordinates, hence the offset added to on_screen, while the
        // placement takes the unshifted point. Any overlap with a monitor is enough to keep the
        // saved position; with none the centred origin stands.
        if (::MonitorFromRect(&on_screen, MONITOR_DEFAULTTONULL) != nullptr) origin = saved;
    }
    WINDOWPLACEMENT placement{};
    // Windows rejects a placement whose length is not set, here and in the calls that read one.
    placement.length = sizeof placement;
    placement.rcNormalPosition = RECT{origin.x, origin.y, origin.x + width, origin.y + height};
    // Hidden wins over maximized: a window saved as invisible stays hidden whatever its other
    // state.
    placement.showCmd = !state.visible ? SW_HIDE : state.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
    ::SetWindowPlacement(hwnd(), &placement);
    // Full screen comes last, because set_fullscreen records the current placement as the one to
    // return to, and that has to be the placement just applied. If the switch fails, the window
    // simply stays as placed.
    if (state.fullscreen) {
        if (state.visible) ::ShowWindow(hwnd(), SW_SHOWNORMAL);
        (void)set_fullscreen(true);
    }
}

WindowState WebView2Window::current_state() const {
    WindowState state;
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    LONG_PTR style = ::GetWindowLongPtrW(hwnd(), GWL_STYLE);
    // While full screen the live window has the monitor's size and a bare style, so size, position
    // and decorations are taken from what set_fullscreen put aside.
    if (m_fullscreen) {
        placement = m_fullscreen->placement;
        style = m_fullscreen->style;
    } else {
        ::GetWindowPlacement(hwnd(), &placement);
    }
    const RECT& normal = placement.rcNormalPosition;
    const SIZE frame = frame_size(style);
    // Undoes the sum in apply_initial_state: an outer width of 1516 less a 16 pixel frame is 1500,
    // and at scale 1.25 that is 1200 logical.
    state.size =
        WindowSize{logical(normal.right - normal.left - frame.cx), logical(normal.bottom - normal.top - frame.cy)};
    // A window in its normal state knows its inner size itself, whatever frame the
    // window manager drew around it.
    RECT client{};
    // A maximized or minimized window is left out because its client area is not that of the
    // normal state; saving it would lose the size to restore to. An empty client area is ignored
    // for the same reason.
    if (!m_fullscreen && ::IsZoomed(hwnd()) == FALSE && ::IsIconic(hwnd()) == FALSE &&
        ::GetClientRect(hwnd(), &client) != FALSE && client.right > 0 && client.bottom > 0) {
        state.size = WindowSize{logical(client.right), logical(client.bottom)};
    }
    state.position = WindowPosition{logical(normal.left), logical(normal.top)};
    // IsZoomed would describe the full-screen window, so the show command saved on entering full
    // screen answers instead.
    state.maximized = m_fullscreen ? placement.showCmd == SW_SHOWMAXIMIZED : ::IsZoomed(hwnd()) != FALSE;
    state.visible = ::IsWindowVisible(hwnd()) != FALSE;
    // WS_CAPTION is made of two bits, one of which is the plain border bit, so the whole mask is
    // compared and not just tested for non-zero.
    state.decorations = (style & WS_CAPTION) == WS_CAPTION;
    state.fullscreen = m_fullscreen.has_value();
    return state;
}

LRESULT WebView2Window::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_SIZE:
            // Sizes that arrive before the controller exists are not lost: on_controller reads the
            // client area itself.
            if (m_controller) {
                RECT bounds{};
                ::GetClientRect(hwnd(), &bounds);
                m_controller->put_Bounds(bounds);
            }
            break;
        case WM_MOVE:
            // The engine cannot see the parent window move; without this call, things it places by
            // screen position, such as drop-down lists, could open at the old spot.
            if (m_controller) m_controller->NotifyParentWindowPositionChanged();
            break;
        case WM_SETFOCUS:
            // Passes keyboard focus on to the page; otherwise it would stay on the host window and
            // typing would not reach the document.
            if (m_controller) m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
            break;
        case WM_GETMINMAXINFO: {
            auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
            // The configured minimum is for the client area but Windows limits the outer size, so
            // the frame is added: 800 logical at scale 1.25 with a 16 pixel frame gives 1016.
            const SIZE frame = frame_size(::GetWindowLongPtrW(hwnd(), GWL_STYLE));
            limits->ptMinTrackSize =
                POINT{physical(m_spec.min_width) + frame.cx, physical(m_spec.min_height) + frame.cy};
            return 0;
        }
        case WM_CLOSE:
            // The state is read before DestroyWindow, since placement and style can no longer be
            // asked of a destroyed window.
            if (m_spec.closed_with_state) m_spec.closed_with_state(current_state());
            ::DestroyWindow(hwnd());
            return 0;
        case WM_DESTROY:
            // The engine's window goes with ours; no event comes after this.
            if (m_controller) m_controller->Close();
            // With the pointers empty, later messages skip the engine, and the destructor finds
            // nothing left to close.
            m_controller.reset();
            m_webview.reset();
            m_environment.reset();
            break;
        default:
            break;
    }
    // Messages that leave the switch by break, WM_DESTROY among them, still reach the base class;
    // the size limits and WM_CLOSE are answered above and do not.
    return NativeWindow::on_message(message, wparam, lparam);
}

void WebView2Window::engine_failed(const char* step, HRESULT result) {
    if (m_spec.engine_failed) m_spec.engine_failed(std::string(step) + ": " + error_text(static_cast<DWORD>(result)));
}

// Second step of the start. create has already returned by then, so failures go to engine_failed.
void WebView2Window::on_environment(HRESULT result, ICoreWebView2Environment* environment) {
    if (FAILED(result) || environment == nullptr) return engine_failed("CreateCoreWebView2Environment", result);
    // Kept beyond this step because on_web_resource needs the environment to build its responses.
    m_environment = ComPtr<ICoreWebView2Environment>(environment);
    std::weak_ptr<bool> alive = m_alive;
    auto* handler = ControllerCompleted::make([this, alive](HRESULT done, ICoreWebView2Controller* controller) {
        if (!alive.expired() && *alive.lock()) on_controller(done, controller);
    });
    // The call can fail at once, which is reported below, or later through the handler, which
    // on_controller reports; an accepted start therefore does not yet mean there is a controller.
    const HRESULT started = m_environment->CreateCoreWebView2Controller(hwnd(), handler);
    handler->Release();
    if (FAILED(started)) engine_failed("CreateCoreWebView2Controller", started);
}

// Last step of the start: once the webview is there, its bounds, settings, scripts and handlers
// are put in place before the first address is opened.
void WebView2Window::on_controller(HRESULT result, ICoreWebView2Controller* controller) {
    if (FAILED(result) || controller == nullptr) return engine_failed("CreateCoreWebView2Controller", result);
    m_controller = ComPtr<ICoreWebView2Controller>(controller);
    if (const HRESULT got = m_controller->get_CoreWebView2(m_webview.put()); FAILED(got) || !m_webview) {
        return engine_failed("ICoreWebView2Controller::get_CoreWebView2", got);
    }
    RECT bounds{};
    ::GetClientRect(hwnd(), &bounds);
    // The window may have been resized while the engine was starting, when WM_SIZE had no
    // controller to tell, so the bounds are set once here.
    m_controller->put_Bounds(bounds);
    m_controller->put_IsVisible(TRUE);

    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(m_webview->get_Settings(settings.put())) && settings) {
        settings->put_IsWebMessageEnabled(TRUE);
        // The bridge is the page API; no native object is ever handed to a page.
        settings->put_AreHostObjectsAllowed(FALSE);
    }

    const std::wstring page_api = to_wide(m_spec.page_api_script(PAGE_TRANSPORT_SCRIPT));
    // Scripts added for document creation run in child frames as well as in the main one, which is
    // why this script goes between the guard's opening and closing text.
    const std::wstring main_frame =
        to_wide(std::string(MAIN_FRAME_GUARD_OPEN) + m_spec.main_frame_script + std::string(MAIN_FRAME_GUARD_CLOSE));
    for (const std::wstring* script : {&page_api, &main_frame}) {
        auto* added = ScriptAdded::make([](HRESULT, LPCWSTR) {});
        m_webview->AddScriptToExecuteOnDocumentCreated(script->c_str(), added);
        added->Release();
    }
    // Before Navigate, so that the very first navigation and its asset requests already pass
    // through the handlers.
    add_handlers();
    const std::wstring start = to_wide(m_spec.start_url);
    if (const HRESULT navigated = m_webview->Navigate(start.c_str()); FAILED(navigated)) {
        engine_failed("ICoreWebView2::Navigate", navigated);
    }
}

void WebView2Window::add_handlers() {
    EventRegistrationToken token{};
    // The engine raises WebResourceRequested only for addresses that match a filter, so other
    // requests do not come through on_web_resource.
    const std::wstring asset_filter = to_wide(m_spec.asset_scheme + "://" + m_spec.asset_host + "/*");
    m_webview->AddWebResourceRequestedFilter(asset_filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);

    // The handlers live as long as the webview, which the window closes before it goes.
    auto* resource = WebResourceRequested::make(
        [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) { on_web_resource(args); });
    m_webview->add_WebResourceRequested(resource, &token);
    resource->Release();

    auto* navigation = NavigationStarting::make(
        [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) { on_navigation_starting(args, true); });
    m_webview->add_NavigationStarting(navigation, &token);
    navigation->Release();

    auto* frame_navigation =
        NavigationStarting::make([this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            // The same check as for the window's own document, but with main_frame false, which
            // leaves out allow_main_document.
            on_navigation_starting(args, false);
        });
    m_webview->add_FrameNavigationStarting(frame_navigation, &token);
    frame_navigation->Release();

    auto* new_window = NewWindowRequested::make(
        [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) { on_new_window(args); });
    m_webview->add_NewWindowRequested(new_window, &token);
    new_window->Release();

    auto* message = WebMessageReceived::make([this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        // A message from the top document is answered through the webview; frames register their
        // own reply target in on_frame_created.
        on_page_message(args, m_webview.get());
    });
    m_webview->add_WebMessageReceived(message, &token);
    message->Release();

    // A page element going full screen takes the window with it and gives it back when it
    // leaves, as WebKitGTK does on Linux; left alone, WebView2 only fills the window.
    auto* fullscreen = FullScreenElementChanged::make([this](ICoreWebView2* sender, IUnknown*) {
        BOOL contains = FALSE;
        if (SUCCEEDED(sender->get_ContainsFullScreenElement(&contains))) (void)set_fullscreen(contains != FALSE);
    });
    m_webview->add_ContainsFullScreenElementChanged(fullscreen, &token);
    fullscreen->Release();

    // Downloads and frames' own messages need a newer interface of the webview.
    if (auto webview4 = m_webview.query<ICoreWebView2_4>(IID_ICoreWebView2_4)) {
        auto* download = DownloadStarting::make(
            [this](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) { on_download(args); });
        webview4->add_DownloadStarting(download, &token);
        download->Release();
        auto* frame = FrameCreated::make(
            [this](ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* args) { on_frame_created(args); });
        webview4->add_FrameCreated(frame, &token);
        frame->Release();
    }
}

// Answers requests for embedded files. Returning without a response leaves the request to the
// engine, which happens when the request cannot be read or its address is not on the asset host.
void WebView2Window::on_web_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request || !m_environment) return;
    const std::string url = engine_string([&](LPWSTR* out) { return request->get_Uri(out); });
    const auto path = asset_path(url, m_spec);
    if (!path) return;
    const auto asset = m_spec.assets(*path);
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (asset) {
        // SHCreateMemStream copies the bytes, so the response does not depend on how long the
        // asset object lives.
        ComPtr<IStream> content;
        *content.put() = ::SHCreateMemStream(asset->bytes.data(), static_cast<UINT>(asset->bytes.size()));
        const std::wstring headers = L"Content-Type: " + to_wide(asset->mime_type);
        m_environment->CreateWebResourceResponse(content.get(), 200, L"OK", headers.c_str(), response.put());
    } else {
        // An unknown path on the asset host gets an explicit 404, because the engine has nowhere
        // else to fetch it from.
        m_environment->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", response.put());
    }
    if (response) args->put_Response(response.get());
}

// The window's own document must be one the rule lets the window show; a frame may load
// what the navigation rule lets through, as on every engine.
void WebView2Window::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args, bool main_frame) {
    const std::string url = engine_string([&](LPWSTR* out) { return args->get_Uri(out); });
    BOOL user = FALSE;
    const bool gesture = engine_flag(args->get_IsUserInitiated(&user), user);
    bool allowed = m_spec.allow_navigation(url, gesture);
    // The stricter rule is asked only once the general one has agreed, so a refused address never
    // reaches allow_main_document.
    if (allowed && main_frame) allowed = m_spec.allow_main_document(url, gesture);
    if (!allowed) args->put_Cancel(TRUE);
}

// When the rule agrees, the arguments are left untouched and the engine opens its own popup
// window.
void WebView2Window::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    const std::string url = engine_string([&](LPWSTR* out) { return args->get_Uri(out); });
    BOOL user = FALSE;
    const bool gesture = engine_flag(args->get_IsUserInitiated(&user), user);
    // Handled without a new webview: no window opens.
    if (!m_spec.allow_new_window(url, gesture)) args->put_Handled(TRUE);
}

void WebView2Window::on_download(ICoreWebView2DownloadStartingEventArgs* args) {
    ComPtr<ICoreWebView2DownloadOperation> operation;
    if (FAILED(args->get_DownloadOperation(operation.put())) || !operation) return;
    // The download goes where the engine proposes; only its end is reported.
    auto finished = m_spec.download_finished;
    // Captures a copy of the callback instead of the window, so a state change does not reach back
    // into a window that may be gone.
    auto* changed = DownloadStateChanged::make([finished](ICoreWebView2DownloadOperation* download, IUnknown*) {
        COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
        // State changes that are not an end are passed over, so the callback hears of completion
        // or interruption only.
        if (FAILED(download->get_State(&state)) || state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return;
        const std::string url = engine_string([&](LPWSTR* out) { return download->get_Uri(out); });
        // True for a completed download, false for an interrupted one.
        if (finished) finished(url, state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED);
    });
    EventRegistrationToken token{};
    operation->add_StateChanged(changed, &token);
    changed->Release();
}

// A frame's requests arrive only through the frame's own handler, with the frame's own
// document as their sender.
void WebView2Window::on_frame_created(ICoreWebView2FrameCreatedEventArgs* args) {
    ComPtr<ICoreWebView2Frame> created;
    if (FAILED(args->get_Frame(created.put())) || !created) return;
    auto frame = created.query<ICoreWebView2Frame2>(IID_ICoreWebView2Frame2);
    if (!frame) return;
    // A plain pointer on purpose: the frame holds this handler, and an owning pointer inside it
    // would make the two keep each other alive.
    ICoreWebView2Frame2* target = frame.get();
    auto* message = FrameMessageReceived::make(
        [this, target](ICoreWebView2Frame*, ICoreWebView2WebMessageReceivedEventArgs* event) {
            on_page_message(event, target);
        });
    EventRegistrationToken message_token{};
    frame->add_WebMessageReceived(message, &message_token);
    message->Release();
    auto* destroyed = FrameDestroyed::make([message_token](ICoreWebView2Frame* gone, IUnknown*) {
        if (auto gone2 = ComPtr<ICoreWebView2Frame>(gone).query<ICoreWebView2Frame2>(IID_ICoreWebView2Frame2)) {
            gone2->remove_WebMessageReceived(message_token);
        }
    });
    EventRegistrationToken destroyed_token{};
    frame->add_Destroyed(destroyed, &destroyed_token);
    destroyed->Release();
}

void WebView2Window::on_page_message(ICoreWebView2WebMessageReceivedEventArgs* args, IUnknown* reply_target) {
    EngineText text;
    // Only texts: the page API sends nothing else.
    if (FAILED(args->TryGetWebMessageAsString(text.out())) || text.view().empty()) return;
    // Longer than any request the page API makes: not even read.
    if (text.view().size() > m_spec.max_page_request) return;
    // The limit above counts UTF-16 units and is tested before the conversion, so an oversized
    // text costs no UTF-8 copy and gets no reply.
    PageRequest request;
    request.text = text.utf8();
    request.window_label = m_spec.label;
    // For a message from a frame this is the frame's document while the next line gives the
    // window's, so the receiver can tell an embedded sender from the top page.
    request.document_url = engine_string([&](LPWSTR* out) { return args->get_Source(out); });
    request.top_document_url = engine_string([&](LPWSTR* out) { return m_webview->get_Source(out); });
    // The reply function must be copyable and ReplyTarget is not, so copies share one target. When
    // the last copy goes without an answer, the target's destructor releases the engine object.
    auto target = std::make_shared<ReplyTarget>(m_post, reply_target);
    request.reply = [target](std::string reply) { target->send(std::move(reply)); };
    m_spec.on_page_request(std::move(request));
}

Status WebView2Window::set_fullscreen(bool fullscreen) {
    // Asking for the present state does nothing. This matters on entering: a second pass would
    // save the full-screen placement as the one to return to.
    if (fullscreen == m_fullscreen.has_value()) return {};
    if (fullscreen) {
        Windowed windowed{::GetWindowLongPtrW(hwnd(), GWL_STYLE), WINDOWPLACEMENT{}};
        windowed.placement.length = sizeof windowed.placement;
        if (::GetWindowPlacement(hwnd(), &windowed.placement) == FALSE) return fail(last_error_text());
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        if (::GetMonitorInfoW(::MonitorFromWindow(hwnd(), MONITOR_DEFAULTTONEAREST), &monitor) == FALSE) {
            return fail(last_error_text());
        }
        // Recorded only after both queries have succeeded, so a failure above leaves the window
        // unchanged and still counted as windowed.
        m_fullscreen = windowed;
        ::SetWindowLongPtrW(hwnd(), GWL_STYLE, (windowed.style & ~WS_OVERLAPPEDWINDOW) | WS_POPUP);
        // The whole monitor, not its work area, so the window also covers the taskbar.
        const RECT& area = monitor.rcMonitor;
        ::SetWindowPos(hwnd(), HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top,
                       SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
    } else {
        // The style goes back before the placement, so that the restored rectangle is applied to a
        // window with its frame; the saved show command brings back a maximized window as
        // maximized. The last call moves nothing and only makes Windows recompute the frame.
        const Windowed windowed = *m_fullscreen;
        m_fullscreen.reset();
        ::SetWindowLongPtrW(hwnd(), GWL_STYLE, windowed.style);
        ::SetWindowPlacement(hwnd(), &windowed.placement);
        ::SetWindowPos(hwnd(), nullptr, 0, 0, 0, 0,
                       SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    }
    return {};
}

void WebView2Window::unminimize() {
    // SW_RESTORE would also shrink a maximized window to its normal size, so it is used only on a
    // minimized one.
    if (::IsIconic(hwnd()) != FALSE) ::ShowWindow(hwnd(), SW_RESTORE);
}

void WebView2Window::show() { ::ShowWindow(hwnd(), SW_SHOW); }

void WebView2Window::focus() {
    ::SetForegroundWindow(hwnd());
    // Foreground alone activates the host window; the controller is told as well so that the
    // keyboard goes to the page. Before the engine is ready there is nothing to tell.
    if (m_controller) m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

}  // namespace qova::platform::windows_backend

namespace qova::platform {

// Builds the Windows window behind the platform-neutral type. A missing loader or a failed create
// comes back as the error, and on success the caller becomes the sole owner. The engine may still
// be starting at that point.
Result<std::unique_ptr<NativeWindow>> make_shell_window(WindowsGui& gui, WindowSpec spec) {
    auto loader = windows_backend::WebView2Loader::shared();
    if (!loader) return tl::unexpected(loader.error());
    auto window = windows_backend::WebView2Window::create(gui, **loader, std::move(spec));
    if (!window) return tl::unexpected(window.error());
    return std::unique_ptr<NativeWindow>(std::move(*window));
}

}  // namespace qova::platform
