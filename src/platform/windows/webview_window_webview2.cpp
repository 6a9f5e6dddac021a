#include "platform/windows/webview_window_webview2.hpp"

#include <shlwapi.h>

#include <cwchar>
#include <filesystem>
#include <mutex>
#include <utility>

#include "common/app_identity.hpp"
#include "platform/app_data_dir.hpp"
#include "platform/windows/com_handler.hpp"
#include "platform/windows/page_transport_webview2.hpp"
#include "platform/windows/system_text.hpp"
#include "platform/windows/unique_handle.hpp"
#include "platform/windows/webview2_browser_settings.hpp"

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
using ChildFrameCreated =
    ComHandler<ICoreWebView2FrameChildFrameCreatedEventHandler, IID_ICoreWebView2FrameChildFrameCreatedEventHandler,
               ICoreWebView2Frame*, ICoreWebView2FrameCreatedEventArgs*>;
using ContentLoading = ComHandler<ICoreWebView2ContentLoadingEventHandler, IID_ICoreWebView2ContentLoadingEventHandler,
                                  ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*>;
using ContextMenuRequested =
    ComHandler<ICoreWebView2ContextMenuRequestedEventHandler, IID_ICoreWebView2ContextMenuRequestedEventHandler,
               ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs*>;
using WindowCloseRequested = ComHandler<ICoreWebView2WindowCloseRequestedEventHandler,
                                        IID_ICoreWebView2WindowCloseRequestedEventHandler, ICoreWebView2*, IUnknown*>;

bool alive(const std::weak_ptr<bool>& flag) {
    const auto held = flag.lock();
    return held && *held;
}

using ProcessFailed = ComHandler<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler,
                                 ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;
using NavigationCompleted =
    ComHandler<ICoreWebView2NavigationCompletedEventHandler, IID_ICoreWebView2NavigationCompletedEventHandler,
               ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*>;
using ScriptDone = ComHandler<ICoreWebView2ExecuteScriptCompletedHandler,
                              IID_ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>;

template <typename Getter>
std::string engine_string(Getter getter) {
    // Text the engine hands out is the caller's to free.
    CoTaskMemText text;
    if (FAILED(getter(text.out()))) return {};
    return to_utf8(view(text));
}

// How a step of the engine's failed, as the window reports it.
std::string step_failed(const char* step, HRESULT result) {
    return std::string(step) + ": " + error_text(static_cast<DWORD>(result));
}

// Hands a new handler to one of the engine's event registrations, which holds the only
// reference from then on. The token is not kept: the handlers go with the webview.
template <typename Source, typename Handler>
Status subscribe(Source* source, HRESULT (STDMETHODCALLTYPE Source::*add)(Handler*, EventRegistrationToken*),
                 Handler* handler, const char* step) {
    EventRegistrationToken token{};
    const HRESULT added = (source->*add)(handler, &token);
    handler->Release();
    if (FAILED(added)) return fail(step_failed(step, added));
    return {};
}

// A flag the engine reports through an out parameter. Read after the call returns: as
// two arguments of one call, the value could be read before the engine wrote it.
template <typename Getter>
bool engine_flag(Getter getter) {
    BOOL value = FALSE;
    return SUCCEEDED(getter(&value)) && value != FALSE;
}

// Holds the object a reply goes to (the webview or one of its frames) until the answer
// comes. The answer may come on any thread; the engine's objects are touched, and
// released, only on the UI thread.
class ReplyTarget {
public:
    ReplyTarget(WebView2Window::Post post, IUnknown* target) : m_post(std::move(post)), m_target(target) {
        m_target->AddRef();
    }
    ReplyTarget(const ReplyTarget&) = delete;
    ReplyTarget& operator=(const ReplyTarget&) = delete;
    ~ReplyTarget() {
        if (auto* target = std::exchange(m_target, nullptr)) m_post([target] { target->Release(); });
    }

    void send(std::string text) {
        IUnknown* target = nullptr;
        {
            std::lock_guard lock(m_mutex);
            target = std::exchange(m_target, nullptr);
        }
        if (target == nullptr) return;
        m_post([target, text = std::move(text)] {
            const std::wstring wide = to_utf16(text);
            ComPtr<ICoreWebView2Frame2> frame;
            ComPtr<ICoreWebView2> webview;
            if (SUCCEEDED(target->QueryInterface(IID_ICoreWebView2Frame2, reinterpret_cast<void**>(frame.put())))) {
                frame->PostWebMessageAsString(wide.c_str());
            } else if (SUCCEEDED(target->QueryInterface(IID_ICoreWebView2, reinterpret_cast<void**>(webview.put())))) {
                webview->PostWebMessageAsString(wide.c_str());
            }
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
    const std::string prefix = spec.asset_scheme + "://" + spec.asset_host + "/";
    if (url.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view rest = url.substr(prefix.size() - 1);
    rest = rest.substr(0, rest.find_first_of("?#"));
    return std::string(rest);
}

// What the engine's web error says about a navigation that failed: only loads that never
// had an answer from a server are told apart; any other status (an HTTP error's among
// them) is left as it is.
LoadErrorKind load_error_kind(COREWEBVIEW2_WEB_ERROR_STATUS status) {
    switch (status) {
        case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
            return LoadErrorKind::HostNotFound;
        case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
            return LoadErrorKind::Unreachable;
        case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
            return LoadErrorKind::Refused;
        case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
            return LoadErrorKind::Reset;
        case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
            return LoadErrorKind::Disconnected;
        case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
            return LoadErrorKind::TimedOut;
        case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
            return LoadErrorKind::Tls;
        case COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED:
            return LoadErrorKind::Cancelled;
        default:
            return LoadErrorKind::Other;
    }
}

// A text as a JavaScript string literal that no character of it can leave.
std::string script_string(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\' || c == '<' || byte < 0x20) {
            static constexpr char HEX[] = "0123456789abcdef";
            quoted += "\\u00";
            quoted += HEX[byte >> 4];
            quoted += HEX[byte & 0xF];
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

HICON icon_from_png(std::span<const std::uint8_t> png, int size) {
    if (png.empty()) return nullptr;
    // Icon resources may hold a PNG image as it is.
    return ::CreateIconFromResourceEx(const_cast<PBYTE>(png.data()), static_cast<DWORD>(png.size()), TRUE, 0x00030000,
                                      size, size, LR_DEFAULTCOLOR);
}

// The WebView2 profile: cookies and storage of the web application, which hold the
// cashier's session. The runtime keeps it in an `EBWebView` folder of its own inside
// the user data folder it is given, so it is given the user's local application folder
// under the identifier. Earlier versions gave it an `EBWebView` folder, and the runtime
// nested its own in it; that profile moves up once, so the cashier stays signed in.
std::wstring user_data_folder() {
    const auto base = app_cache_dir();
    if (base.empty()) return {};
    const auto profile = base / "EBWebView";
    const auto nested = profile / "EBWebView";
    std::error_code error;
    if (std::filesystem::is_directory(nested, error) && !std::filesystem::exists(profile / "Default", error)) {
        const auto moving = base / "EBWebView.pindah";
        std::filesystem::rename(profile, moving, error);
        if (!error) std::filesystem::rename(moving / "EBWebView", profile, error);
        if (!error) std::filesystem::remove_all(moving, error);
    }
    return base.wstring();
}

// The sizes of a page's popup window, in logical pixels.
constexpr int POPUP_WIDTH = 800;
constexpr int POPUP_HEIGHT = 600;

}  // namespace

WebView2Window::WebView2Window(WindowsGui& gui, WindowSpec spec)
    : NativeWindow(gui, spec.label),
      m_post([&gui](std::function<void()> task) { gui.post(std::move(task)); }),
      m_spec(std::move(spec)) {}

WebView2Window::~WebView2Window() {
    *m_alive = false;
    if (m_controller) m_controller->Close();
    give_up_popup();
}

Status WebView2Window::create_native_window(HWND owner) {
    const std::wstring title = to_utf16(m_spec.title);
    const DWORD style = m_spec.initial_state.decorations ? WS_OVERLAPPEDWINDOW : (WS_POPUP | WS_THICKFRAME);
    // Made where it opens, at that monitor's scale: made elsewhere, it would be scaled
    // again on the way.
    const RECT normal = initial_placement(style);
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    if (auto made = create_native(title, style, 0, normal.left + work.left, normal.top + work.top,
                                  normal.right - normal.left, normal.bottom - normal.top, owner);
        !made) {
        return made;
    }
    if (HICON big = icon_from_png(m_spec.icon_png, 32)) {
        ::SendMessageW(hwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    }
    if (HICON small = icon_from_png(m_spec.icon_png, 16)) {
        ::SendMessageW(hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
    }
    apply_initial_state(normal);
    return {};
}

Result<std::unique_ptr<WebView2Window>> WebView2Window::create(WindowsGui& gui, const WebView2Loader& loader,
                                                               WindowSpec spec) {
    std::unique_ptr<WebView2Window> self(new WebView2Window(gui, std::move(spec)));
    self->m_loader = &loader;
    if (auto made = self->create_native_window(nullptr); !made) return tl::unexpected(made.error());

    const std::wstring profile = user_data_folder();
    WebView2Window* raw = self.get();
    std::weak_ptr<bool> flag = self->m_alive;
    // A window closed before the engine answers gets E_ABORT, or an answer it no longer
    // needs; either way it is not there to be told.
    auto* handler = EnvironmentCompleted::make([raw, flag](HRESULT result, ICoreWebView2Environment* environment) {
        if (alive(flag)) raw->on_environment(result, environment);
    });
    ComPtr<ICoreWebView2EnvironmentOptions> options;
    *options.put() = make_environment_options();
    const HRESULT started = loader.create_environment(profile, options.get(), handler);
    handler->Release();
    if (FAILED(started)) return fail("CreateCoreWebView2EnvironmentWithOptions: " + error_text(started));
    return self;
}

// The engine is given the popup's webview only once it has the shell's settings, scripts
// and handlers: the reference asks for scripts to be added, and their addition to have
// completed, before `put_NewWindow`, and settings changed after it may not apply to the
// page. Until then the engine holds the page's request by the deferral.
void WebView2Window::open_popup(ICoreWebView2NewWindowRequestedEventArgs* args) {
    ComPtr<ICoreWebView2Deferral> deferral;
    if (FAILED(args->GetDeferral(deferral.put())) || !deferral || !m_environment) {
        args->put_Handled(TRUE);
        return;
    }
    WindowSpec spec = m_spec;
    // A popup has no label, so its pages' requests are refused; it serves no embedded
    // pages, keeps no state between runs, and its failure ends nothing but itself.
    spec.label.clear();
    spec.start_url.clear();
    spec.assets = nullptr;
    spec.width = POPUP_WIDTH;
    spec.height = POPUP_HEIGHT;
    spec.initial_state = WindowState{};
    spec.closed_with_state = nullptr;
    spec.engine_failed = m_spec.popup_failed;
    // What becomes of a popup's page is the popup's own affair, never the main window's.
    spec.engine_gone = nullptr;
    spec.responsiveness_changed = nullptr;
    spec.main_load_failed = nullptr;
    std::unique_ptr<WebView2Window> popup(new WebView2Window(gui(), std::move(spec)));
    popup->m_popup = PopupRequest{ComPtr<ICoreWebView2NewWindowRequestedEventArgs>(args), std::move(deferral)};
    if (auto made = popup->create_native_window(hwnd()); !made) {
        popup->engine_failed(made.error());
        return;
    }
    popup->on_environment(S_OK, m_environment.get());
    gui().adopt(std::move(popup));
}

void WebView2Window::give_up_popup() {
    if (!m_popup) return;
    // Handled without a webview: the engine opens no window of its own for the page.
    m_popup->args->put_Handled(TRUE);
    m_popup->deferral->Complete();
    m_popup.reset();
}

LRESULT WebView2Window::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_SIZE:
            if (m_controller) {
                RECT bounds{};
                ::GetClientRect(hwnd(), &bounds);
                m_controller->put_Bounds(bounds);
            }
            break;
        case WM_MOVE:
            if (m_controller) m_controller->NotifyParentWindowPositionChanged();
            break;
        case WM_SETFOCUS:
            if (m_controller) m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
            break;
        case WM_GETMINMAXINFO: {
            // The minimum is logical, at the scale the window is drawn at.
            auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
            const SIZE frame = frame_size(::GetWindowLongPtrW(hwnd(), GWL_STYLE));
            limits->ptMinTrackSize =
                POINT{physical(m_spec.min_width) + frame.cx, physical(m_spec.min_height) + frame.cy};
            return 0;
        }
        case WM_DPICHANGED:
            // The new DPI is in the low word (the high word is the same); the suggested
            // rectangle keeps the window's logical size at it.
            dpi_changed(LOWORD(wparam), *reinterpret_cast<const RECT*>(lparam));
            return 0;
        // The page's beforeunload handlers do not run: WebView2 has no way for a host to
        // ask them before it closes, and the Linux edition closes the same way.
        case WM_CLOSE:
            if (m_spec.closed_with_state) m_spec.closed_with_state(current_state());
            ::DestroyWindow(hwnd());
            return 0;
        case WM_DESTROY:
            // The engine's window goes with ours; nothing the engine answers later may
            // reach this window, and no call may reach the engine with it.
            *m_alive = false;
            give_up_popup();
            if (m_controller) m_controller->Close();
            m_controller.reset();
            m_webview.reset();
            m_environment.reset();
            break;
        default:
            break;
    }
    return NativeWindow::on_message(message, wparam, lparam);
}

void WebView2Window::engine_failed(const char* step, HRESULT result) { engine_failed(step_failed(step, result)); }

// The cashier is told the first failure only: what fails after it (both scripts' additions,
// say) follows from it, and its dialog would open over the first one's. A popup that
// fails closes.
void WebView2Window::engine_failed(const std::string& detail) {
    if (std::exchange(m_engine_failed, true)) return;
    if (m_spec.engine_failed) m_spec.engine_failed(detail);
    if (m_popup) {
        give_up_popup();
        if (hwnd() != nullptr) ::DestroyWindow(hwnd());
    }
}

void WebView2Window::on_environment(HRESULT result, ICoreWebView2Environment* environment) {
    if (FAILED(result) || environment == nullptr) return engine_failed("CreateCoreWebView2Environment", result);
    m_environment = ComPtr<ICoreWebView2Environment>(environment);
    std::weak_ptr<bool> flag = m_alive;
    auto* handler = ControllerCompleted::make([this, flag](HRESULT done, ICoreWebView2Controller* controller) {
        if (alive(flag)) on_controller(done, controller);
    });
    const HRESULT started = m_environment->CreateCoreWebView2Controller(hwnd(), handler);
    handler->Release();
    if (FAILED(started)) engine_failed("CreateCoreWebView2Controller", started);
}

void WebView2Window::on_controller(HRESULT result, ICoreWebView2Controller* controller) {
    if (FAILED(result) || controller == nullptr) return engine_failed("CreateCoreWebView2Controller", result);
    m_controller = ComPtr<ICoreWebView2Controller>(controller);
    if (const HRESULT got = m_controller->get_CoreWebView2(m_webview.put()); FAILED(got) || !m_webview) {
        return engine_failed("ICoreWebView2Controller::get_CoreWebView2", got);
    }
    RECT bounds{};
    ::GetClientRect(hwnd(), &bounds);
    m_controller->put_Bounds(bounds);
    m_controller->put_IsVisible(TRUE);

    if (auto applied = apply_browser_settings(m_webview.get(), m_spec.developer_tools); !applied) {
        return engine_failed(applied.error());
    }
    if (auto added = add_handlers(); !added) return engine_failed(added.error());
    if (auto added = add_recovery_handlers(); !added) return engine_failed(added.error());

    const std::wstring page_api = to_utf16(m_spec.page_api_script(PAGE_TRANSPORT_SCRIPT));
    const std::wstring main_frame =
        to_utf16(std::string(MAIN_FRAME_GUARD_OPEN) + m_spec.main_frame_script + std::string(MAIN_FRAME_GUARD_CLOSE));
    // A script is sure to run in the documents after its addition has completed; the
    // first page is opened only then. A script the engine refuses, at once or once it has
    // tried, leaves every page without the bridge.
    static constexpr const char* ADD_SCRIPT = "ICoreWebView2::AddScriptToExecuteOnDocumentCreated";
    std::weak_ptr<bool> flag = m_alive;
    m_scripts_pending = 2;
    for (const std::wstring* script : {&page_api, &main_frame}) {
        auto* added = ScriptAdded::make([this, flag](HRESULT done, LPCWSTR) {
            if (!alive(flag) || !m_webview) return;
            if (FAILED(done)) return engine_failed(ADD_SCRIPT, done);
            if (--m_scripts_pending == 0) engine_ready();
        });
        const HRESULT started = m_webview->AddScriptToExecuteOnDocumentCreated(script->c_str(), added);
        added->Release();
        if (FAILED(started)) return engine_failed(ADD_SCRIPT, started);
    }
}

void WebView2Window::engine_ready() {
    if (m_engine_failed) return;
    if (m_popup) {
        const PopupRequest popup = *m_popup;
        m_popup.reset();
        popup.args->put_NewWindow(m_webview.get());
        popup.deferral->Complete();
        return;
    }
    const std::wstring start = to_utf16(m_restart_url.empty() ? m_spec.start_url : m_restart_url);
    if (const HRESULT navigated = m_webview->Navigate(start.c_str()); FAILED(navigated)) {
        engine_failed("ICoreWebView2::Navigate", navigated);
    }
}

// Without any one of these the window would show pages without their bridge, without the
// embedded files or outside the navigation rule; the engine is then as good as not started.
// The handlers live as long as the webview, which the window closes before it goes.
Status WebView2Window::add_handlers() {
    Status added = add_resource_filter();
    ICoreWebView2* webview = m_webview.get();
    if (added) {
        added = subscribe(webview, &ICoreWebView2::add_WebResourceRequested,
                          WebResourceRequested::make([this](ICoreWebView2*, auto* args) { on_web_resource(args); }),
                          "ICoreWebView2::add_WebResourceRequested");
    }
    if (added) {
        added = subscribe(
            webview, &ICoreWebView2::add_NavigationStarting,
            NavigationStarting::make([this](ICoreWebView2*, auto* args) { on_navigation_starting(args, true); }),
            "ICoreWebView2::add_NavigationStarting");
    }
    if (added) {
        added = subscribe(
            webview, &ICoreWebView2::add_FrameNavigationStarting,
            NavigationStarting::make([this](ICoreWebView2*, auto* args) { on_navigation_starting(args, false); }),
            "ICoreWebView2::add_FrameNavigationStarting");
    }
    if (added) {
        added = subscribe(webview, &ICoreWebView2::add_ContentLoading,
                          ContentLoading::make([this](ICoreWebView2*, auto* args) { on_content_loading(args); }),
                          "ICoreWebView2::add_ContentLoading");
    }
    if (added) {
        added = subscribe(webview, &ICoreWebView2::add_NewWindowRequested,
                          NewWindowRequested::make([this](ICoreWebView2*, auto* args) { on_new_window(args); }),
                          "ICoreWebView2::add_NewWindowRequested");
    }
    if (added) {
        added = subscribe(
            webview, &ICoreWebView2::add_WebMessageReceived,
            WebMessageReceived::make([this](ICoreWebView2*, auto* args) { on_page_message(args, m_webview.get()); }),
            "ICoreWebView2::add_WebMessageReceived");
    }
    // A page element going full screen takes the window with it and gives it back when it
    // leaves, as on Linux; left alone, WebView2 only fills the webview's bounds. Leaving
    // gives back what was there before: a window the shop put in full screen stays so.
    if (added) {
        added = subscribe(webview, &ICoreWebView2::add_ContainsFullScreenElementChanged,
                          FullScreenElementChanged::make([this](ICoreWebView2* sender, IUnknown*) {
                              BOOL contains = FALSE;
                              if (SUCCEEDED(sender->get_ContainsFullScreenElement(&contains))) {
                                  set_element_fullscreen(contains != FALSE);
                              }
                          }),
                          "ICoreWebView2::add_ContainsFullScreenElementChanged");
    }
    // A page's window.close() closes a popup; the cashier's window closes only by the
    // cashier's hand.
    if (added && m_popup) {
        std::weak_ptr<bool> flag = m_alive;
        added = subscribe(webview, &ICoreWebView2::add_WindowCloseRequested,
                          WindowCloseRequested::make([this, flag](ICoreWebView2*, IUnknown*) {
                              m_post([this, flag] {
                                  if (alive(flag)) ::DestroyWindow(hwnd());
                              });
                          }),
                          "ICoreWebView2::add_WindowCloseRequested");
    }

    // Downloads and frames' own messages need a newer interface of the webview.
    auto webview4 = m_webview.query<ICoreWebView2_4>(IID_ICoreWebView2_4);
    if (added && webview4) {
        added = subscribe(webview4.get(), &ICoreWebView2_4::add_DownloadStarting,
                          DownloadStarting::make([this](ICoreWebView2*, auto* args) { on_download(args); }),
                          "ICoreWebView2_4::add_DownloadStarting");
    }
    if (added && webview4) {
        added = subscribe(webview4.get(), &ICoreWebView2_4::add_FrameCreated,
                          FrameCreated::make(
                              [this](ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* args) { follow_frame(args); }),
                          "ICoreWebView2_4::add_FrameCreated");
    }
    if (added) {
        if (auto webview11 = m_webview.query<ICoreWebView2_11>(IID_ICoreWebView2_11)) {
            added = subscribe(webview11.get(), &ICoreWebView2_11::add_ContextMenuRequested,
                              ContextMenuRequested::make([](ICoreWebView2*, auto* args) { reduce_context_menu(args); }),
                              "ICoreWebView2_11::add_ContextMenuRequested");
        } else if (ComPtr<ICoreWebView2Settings> settings;
                   SUCCEEDED(m_webview->get_Settings(settings.put())) && settings) {
            // A runtime too old to let the menu be reduced shows none.
            settings->put_AreDefaultContextMenusEnabled(FALSE);
        }
    }
    return added;
}

// Only the main window serves the embedded pages, and only to documents: the deprecated
// filter would see the main frame and its same-origin frames only, and only after the
// engine normalised the address.
Status WebView2Window::add_resource_filter() {
    if (!m_spec.assets) return {};
    const std::wstring asset_filter = to_utf16(m_spec.asset_scheme + "://" + m_spec.asset_host + "/*");
    if (auto webview22 = m_webview.query<ICoreWebView2_22>(IID_ICoreWebView2_22)) {
        const HRESULT filtered = webview22->AddWebResourceRequestedFilterWithRequestSourceKinds(
            asset_filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
            COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT);
        if (FAILED(filtered)) {
            return fail(step_failed("ICoreWebView2_22::AddWebResourceRequestedFilterWithRequestSourceKinds", filtered));
        }
        return {};
    }
    const HRESULT filtered =
        m_webview->AddWebResourceRequestedFilter(asset_filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    if (FAILED(filtered)) return fail(step_failed("ICoreWebView2::AddWebResourceRequestedFilter", filtered));
    return {};
}

namespace {

// What the embedded pages load: themselves and what they show. A worker's request, or
// anything else a page asks of the asset host, is answered as not found and goes nowhere.
bool embedded_page_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER;
    if (FAILED(args->get_ResourceContext(&context))) return false;
    switch (context) {
        case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT:
        case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE:
        case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET:
        case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT:
        case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT:
            break;
        default:
            return false;
    }
    ComPtr<ICoreWebView2WebResourceRequestedEventArgs> held(args);
    if (auto sourced =
            held.query<ICoreWebView2WebResourceRequestedEventArgs2>(IID_ICoreWebView2WebResourceRequestedEventArgs2)) {
        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source = COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_NONE;
        if (FAILED(sourced->get_RequestedSourceKind(&source)) ||
            source != COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT) {
            return false;
        }
    }
    return true;
}

}  // namespace

void WebView2Window::on_web_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request || !m_environment || !m_spec.assets) return;
    const std::string url = engine_string([&](LPWSTR* out) { return request->get_Uri(out); });
    const auto path = asset_path(url, m_spec);
    if (!path) return;
    const auto asset = embedded_page_request(args) ? m_spec.assets(*path) : std::nullopt;
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (asset) {
        ComPtr<IStream> content;
        *content.put() = ::SHCreateMemStream(asset->bytes.data(), static_cast<UINT>(asset->bytes.size()));
        const std::wstring headers = L"Content-Type: " + to_utf16(asset->mime_type);
        m_environment->CreateWebResourceResponse(content.get(), 200, L"OK", headers.c_str(), response.put());
    } else {
        m_environment->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", response.put());
    }
    if (response) args->put_Response(response.get());
}

// The engine asks again for every hop of a redirect, with the same navigation id, before
// each hop's request; which hop is the last it says only when the document starts
// loading. A navigation of the window's own document is therefore judged by the address
// it starts with, here, and by where its redirects end, when its content starts loading;
// the hops between are left alone.
void WebView2Window::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args, bool main_frame) {
    const std::string url = engine_string([&](LPWSTR* out) { return args->get_Uri(out); });
    const bool gesture = engine_flag([&](BOOL* user) { return args->get_IsUserInitiated(user); });
    if (!m_spec.allow_navigation(url, gesture)) {
        args->put_Cancel(TRUE);
        return;
    }
    if (!main_frame) return;
    UINT64 id = 0;
    args->get_NavigationId(&id);
    if (engine_flag([&](BOOL* redirected) { return args->get_IsRedirected(redirected); })) {
        if (m_chain && m_chain->id == id) m_chain->end = url;
        return;
    }
    m_chain = Chain{id, url, url, gesture};
    if (!m_spec.allow_main_document(url, gesture, {})) {
        m_chain.reset();
        args->put_Cancel(TRUE);
    }
}

void WebView2Window::on_content_loading(ICoreWebView2ContentLoadingEventArgs* args) {
    UINT64 id = 0;
    if (!m_chain || FAILED(args->get_NavigationId(&id)) || id != m_chain->id) return;
    const Chain chain = *std::exchange(m_chain, std::nullopt);
    if (chain.end == chain.start || m_spec.allow_main_document(chain.end, chain.gesture, chain.start)) return;
    // Refused where it ended: the window goes back to the document it showed. Not from
    // inside the event: the engine does not support navigating from its own handlers.
    std::weak_ptr<bool> flag = m_alive;
    m_post([this, flag] {
        if (!alive(flag) || !m_webview) return;
        m_webview->Stop();
        BOOL back = FALSE;
        if (SUCCEEDED(m_webview->get_CanGoBack(&back)) && back != FALSE) {
            m_webview->GoBack();
        } else {
            const std::wstring start = to_utf16(m_spec.start_url);
            m_webview->Navigate(start.c_str());
        }
    });
}

void WebView2Window::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    const std::string url = engine_string([&](LPWSTR* out) { return args->get_Uri(out); });
    const bool gesture = engine_flag([&](BOOL* user) { return args->get_IsUserInitiated(user); });
    // Left alone, the engine would open a browser window of its own, with none of the
    // shell's rules: a popup is either the shell's own window or none.
    if (m_spec.allow_new_window(url, gesture)) {
        open_popup(args);
    } else {
        args->put_Handled(TRUE);
    }
}

// The shell chooses where a download goes, as on Linux: the user's download folder, the
// page's plain file name, never over a file that is there; the engine's own download
// panel (with its "open" and "show in folder") does not show.
void WebView2Window::on_download(ICoreWebView2DownloadStartingEventArgs* args) {
    ComPtr<ICoreWebView2DownloadOperation> operation;
    if (FAILED(args->get_DownloadOperation(operation.put())) || !operation) return;
    CoTaskMemText proposed;
    args->get_ResultFilePath(proposed.out());
    const std::filesystem::path engine_path(view(proposed));
    const auto destination = m_spec.download_destination(to_utf8(engine_path.filename().wstring()));
    if (destination.empty()) {
        args->put_Cancel(TRUE);
        return;
    }
    args->put_ResultFilePath(destination.wstring().c_str());
    args->put_Handled(TRUE);
    auto finished = m_spec.download_finished;
    auto* changed = DownloadStateChanged::make([finished](ICoreWebView2DownloadOperation* download, IUnknown*) {
        COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
        if (FAILED(download->get_State(&state)) || state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return;
        const std::string url = engine_string([&](LPWSTR* out) { return download->get_Uri(out); });
        if (finished) finished(url, state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED);
    });
    EventRegistrationToken token{};
    operation->add_StateChanged(changed, &token);
    changed->Release();
}

// A frame's requests arrive only through the frame's own handler, with the frame's own
// document as their sender. The webview reports its own frames only; each frame reports
// the frames inside it, so frames at any depth get a handler.
void WebView2Window::follow_frame(ICoreWebView2FrameCreatedEventArgs* args) {
    ComPtr<ICoreWebView2Frame> created;
    if (FAILED(args->get_Frame(created.put())) || !created) return;
    auto frame = created.query<ICoreWebView2Frame2>(IID_ICoreWebView2Frame2);
    if (!frame) return;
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
    if (auto parent = created.query<ICoreWebView2Frame7>(IID_ICoreWebView2Frame7)) {
        auto* children = ChildFrameCreated::make(
            [this](ICoreWebView2Frame*, ICoreWebView2FrameCreatedEventArgs* child) { follow_frame(child); });
        EventRegistrationToken children_token{};
        parent->add_FrameCreated(children, &children_token);
        children->Release();
    }
}

void WebView2Window::on_page_message(ICoreWebView2WebMessageReceivedEventArgs* args, IUnknown* reply_target) {
    CoTaskMemText text;
    // Only texts: the page API sends nothing else.
    if (FAILED(args->TryGetWebMessageAsString(text.out())) || view(text).empty()) return;
    // Longer than any request the page API makes: not even read.
    if (view(text).size() > m_spec.max_page_request) return;
    PageRequest request;
    request.text = to_utf8(view(text));
    request.window_label = m_spec.label;
    request.document_url = engine_string([&](LPWSTR* out) { return args->get_Source(out); });
    request.top_document_url = engine_string([&](LPWSTR* out) { return m_webview->get_Source(out); });
    auto target = std::make_shared<ReplyTarget>(m_post, reply_target);
    request.reply = [target](std::string reply) { target->send(std::move(reply)); };
    m_spec.on_page_request(std::move(request));
}

void WebView2Window::unminimize() {
    if (::IsIconic(hwnd()) != FALSE) ::ShowWindow(hwnd(), SW_RESTORE);
}

void WebView2Window::show() { ::ShowWindow(hwnd(), SW_SHOW); }

void WebView2Window::focus() {
    ::SetForegroundWindow(hwnd());
    if (m_controller) m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

Status WebView2Window::add_recovery_handlers() {
    ICoreWebView2* webview = m_webview.get();
    Status added = subscribe(webview, &ICoreWebView2::add_ProcessFailed,
                             ProcessFailed::make([this](ICoreWebView2*, auto* args) { on_process_failed(args); }),
                             "ICoreWebView2::add_ProcessFailed");
    // Which address a navigation that fails was for: the completion names only its id.
    if (added) {
        added =
            subscribe(webview, &ICoreWebView2::add_NavigationStarting,
                      NavigationStarting::make([this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                          UINT64 id = 0;
                          BOOL cancelled = FALSE;
                          if (FAILED(args->get_NavigationId(&id))) return;
                          if (SUCCEEDED(args->get_Cancel(&cancelled)) && cancelled != FALSE) return;
                          m_navigations[id] = engine_string([&](LPWSTR* out) { return args->get_Uri(out); });
                      }),
                      "ICoreWebView2::add_NavigationStarting");
    }
    if (added) {
        added =
            subscribe(webview, &ICoreWebView2::add_NavigationCompleted,
                      NavigationCompleted::make([this](ICoreWebView2*, auto* args) { on_navigation_completed(args); }),
                      "ICoreWebView2::add_NavigationCompleted");
    }
    return added;
}

std::string WebView2Window::showing() const {
    std::string source;
    if (m_webview) source = engine_string([&](LPWSTR* out) { return m_webview->get_Source(out); });
    return source.empty() ? m_shown : source;
}

void WebView2Window::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
    if (FAILED(args->get_ProcessFailedKind(&kind))) return;
    switch (kind) {
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            // The webview is closed for good; only a new environment brings the page back.
            m_browser_gone = true;
            if (m_spec.engine_gone) m_spec.engine_gone(EngineGone{EngineExit::BrowserGone, showing()});
            return;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED: {
            EngineExit exit = EngineExit::Crashed;
            COREWEBVIEW2_PROCESS_FAILED_REASON reason = COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED;
            auto detailed =
                ComPtr<ICoreWebView2ProcessFailedEventArgs>(args).query<ICoreWebView2ProcessFailedEventArgs2>(
                    IID_ICoreWebView2ProcessFailedEventArgs2);
            if (detailed && SUCCEEDED(detailed->get_Reason(&reason)) &&
                reason == COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY) {
                exit = EngineExit::OutOfMemory;
            }
            if (m_spec.engine_gone) m_spec.engine_gone(EngineGone{exit, showing()});
            return;
        }
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
            // Raised again every few seconds for as long as the page does not answer.
            if (m_spec.responsiveness_changed) m_spec.responsiveness_changed(false);
            probe_responsiveness();
            return;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED:
            reload_failed_frames(args);
            return;
        default:
            // The engine starts its other processes again by itself.
            return;
    }
}

// The engine says when a page stops answering, never when it answers again: a script
// it runs there finishes only once the page's own script has let go.
void WebView2Window::probe_responsiveness() {
    if (m_probe_pending || !m_webview) return;
    m_probe_pending = true;
    std::weak_ptr<bool> flag = m_alive;
    auto* done = ScriptDone::make([this, flag, generation = m_engine_generation](HRESULT result, LPCWSTR) {
        if (!alive(flag) || generation != m_engine_generation) return;
        m_probe_pending = false;
        if (SUCCEEDED(result) && m_spec.responsiveness_changed) m_spec.responsiveness_changed(true);
    });
    if (FAILED(m_webview->ExecuteScript(L"0", done))) m_probe_pending = false;
    done->Release();
}

// The engine puts an error page into the frames whose process ended and leaves them so;
// their page gets them back by loading each one's address again.
void WebView2Window::reload_failed_frames(ICoreWebView2ProcessFailedEventArgs* args) {
    auto detailed = ComPtr<ICoreWebView2ProcessFailedEventArgs>(args).query<ICoreWebView2ProcessFailedEventArgs2>(
        IID_ICoreWebView2ProcessFailedEventArgs2);
    ComPtr<ICoreWebView2FrameInfoCollection> frames;
    ComPtr<ICoreWebView2FrameInfoCollectionIterator> each;
    if (!detailed || FAILED(detailed->get_FrameInfosForFailedProcess(frames.put())) || !frames ||
        FAILED(frames->GetIterator(each.put())) || !each || !m_webview) {
        return;
    }
    std::string list;
    BOOL more = FALSE;
    while (SUCCEEDED(each->get_HasCurrent(&more)) && more != FALSE) {
        ComPtr<ICoreWebView2FrameInfo> frame;
        if (SUCCEEDED(each->GetCurrent(frame.put())) && frame) {
            const std::string name = engine_string([&](LPWSTR* out) { return frame->get_Name(out); });
            const std::string source = engine_string([&](LPWSTR* out) { return frame->get_Source(out); });
            list +=
                (list.empty() ? "" : ",") + std::string("[") + script_string(name) + "," + script_string(source) + "]";
        }
        if (FAILED(each->MoveNext(&more))) break;
    }
    if (list.empty()) return;
    const std::string script =
        "(function(failed){var all=document.querySelectorAll(\"iframe,frame\");"
        "for(var i=0;i<all.length;i++){var f=all[i];for(var j=0;j<failed.length;j++){"
        "if((failed[j][0]&&f.name===failed[j][0])||(failed[j][1]&&f.src===failed[j][1])){"
        "f.src=f.src;break;}}}})([" +
        list + "]);";
    m_webview->ExecuteScript(to_utf16(script).c_str(), nullptr);
}

void WebView2Window::on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
    UINT64 id = 0;
    if (FAILED(args->get_NavigationId(&id))) return;
    const auto found = m_navigations.find(id);
    if (found == m_navigations.end()) return;
    const std::string url = found->second;
    m_navigations.erase(found);
    BOOL success = FALSE;
    if (SUCCEEDED(args->get_IsSuccess(&success)) && success != FALSE) {
        m_shown = url;
        return;
    }
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    if (FAILED(args->get_WebErrorStatus(&status)) || !m_spec.main_load_failed) return;
    m_spec.main_load_failed(
        LoadFailure{url, load_error_kind(status), "WebErrorStatus " + std::to_string(static_cast<int>(status))});
}

void WebView2Window::restart_engine(bool new_environment, std::string url) {
    ++m_engine_generation;
    m_probe_pending = false;
    m_navigations.clear();
    m_chain.reset();
    m_restart_url = std::move(url);
    if (m_controller) m_controller->Close();
    m_controller.reset();
    m_webview.reset();
    if (!new_environment && m_environment) {
        ComPtr<ICoreWebView2Environment> environment = m_environment;
        on_environment(S_OK, environment.get());
        return;
    }
    m_environment.reset();
    m_browser_gone = false;
    std::weak_ptr<bool> flag = m_alive;
    auto* handler = EnvironmentCompleted::make([this, flag](HRESULT result, ICoreWebView2Environment* environment) {
        if (alive(flag)) on_environment(result, environment);
    });
    ComPtr<ICoreWebView2EnvironmentOptions> options;
    *options.put() = make_environment_options();
    const HRESULT started =
        m_loader != nullptr ? m_loader->create_environment(user_data_folder(), options.get(), handler) : E_POINTER;
    handler->Release();
    if (FAILED(started)) engine_failed("CreateCoreWebView2EnvironmentWithOptions", started);
}

// After a render process exit the engine shows its error page; loading the address again
// brings the page back. After a browser process exit the webview is closed for good.
void WebView2Window::reload() {
    if (m_browser_gone || !m_webview) return restart_engine(true, showing());
    m_webview->Reload();
}

// The page of a render process that does not answer cannot be loaded again in it: the
// window gets a new webview, which the engine gives a new render process.
void WebView2Window::end_hung_page() { restart_engine(m_browser_gone, showing()); }

void WebView2Window::load(std::string_view url) {
    if (m_browser_gone || !m_webview) return restart_engine(true, std::string(url));
    m_webview->Navigate(to_utf16(url).c_str());
}

Result<std::unique_ptr<NativeWindow>> make_shell_window(WindowsGui& gui, WindowSpec spec) {
    auto loader = WebView2Loader::shared();
    if (!loader) return tl::unexpected(loader.error());
    auto window = WebView2Window::create(gui, **loader, std::move(spec));
    if (!window) return tl::unexpected(window.error());
    return std::unique_ptr<NativeWindow>(std::move(*window));
}

}  // namespace qova::platform::windows_backend
