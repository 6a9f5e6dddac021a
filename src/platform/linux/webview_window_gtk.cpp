#include "platform/linux/webview_window_gtk.hpp"

#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "common/text.hpp"
#include "platform/app_data_dir.hpp"
#include "platform/linux/gui_gtk.hpp"
#include "platform/linux/page_transport_scripts.hpp"

namespace qova::platform::linux_backend {

namespace {

// The view's data keys for the navigation chain under way: the address of the last
// navigation that was not a redirect, and the last hop a redirect led to.
constexpr const char* CHAIN_START = "qova-chain-start";
constexpr const char* REDIRECTED_TO = "qova-redirected-to";

// Holds WebKit's reply object for one page request until the answer comes. The answer
// may come on any thread; WebKit objects are only touched on the UI thread.
class ScriptReply {
public:
    ScriptReply(GtkGui& gui, WebKitScriptMessageReply* reply, JSCContext* context)
        : m_gui(gui), m_reply(webkit_script_message_reply_ref(reply)), m_context(JSC_CONTEXT(g_object_ref(context))) {}
    ScriptReply(const ScriptReply&) = delete;
    ScriptReply& operator=(const ScriptReply&) = delete;

    ~ScriptReply() {
        if (!m_reply) return;
        // Never answered: release on the UI thread all the same.
        auto* reply = m_reply;
        auto* context = m_context;
        m_gui.post([reply, context] {
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }

    void send(std::string text) {
        std::lock_guard lock(m_mutex);
        auto* reply = std::exchange(m_reply, nullptr);
        auto* context = std::exchange(m_context, nullptr);
        if (!reply) return;
        m_gui.post([reply, context, text = std::move(text)] {
            JSCValue* value = jsc_value_new_string(context, text.c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }

private:
    GtkGui& m_gui;
    std::mutex m_mutex;
    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
};

// Creates the folder (and its parents) and makes it 0700 whatever umask or an earlier
// run left; the error is the system's text.
Status make_private_dir(const std::filesystem::path& dir) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) return fail(dir.string() + ": " + error.message());
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, error);
    if (error) return fail(dir.string() + ": " + error.message());
    return {};
}

void set_icon(GtkWindow* window, std::span<const std::uint8_t> png) {
    if (png.empty()) return;
    g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return;
    const bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) != FALSE;
    const bool loaded = gdk_pixbuf_loader_close(loader, nullptr) != FALSE && written;
    if (GdkPixbuf* icon = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) gtk_window_set_icon(window, icon);
}

std::string string_at(JSCValue* array, guint index) {
    g_autoptr(JSCValue) item = jsc_value_object_get_property_at_index(array, index);
    if (!jsc_value_is_string(item)) return {};
    g_autofree char* text = jsc_value_to_string(item);
    return text;
}

void add_script(WebKitUserContentManager* manager, std::string_view source, WebKitUserContentInjectedFrames frames,
                const char* world) {
    const std::string text(source);
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(text.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                 world, nullptr, nullptr)
              : webkit_user_script_new(text.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                       nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

// WebKitGTK passes on the network library's own errors for loads that never reached a
// server, under GLib's I/O, resolver and TLS domains.
LoadErrorKind load_error_kind(const GError* error) {
    if (error->domain == G_RESOLVER_ERROR) return LoadErrorKind::HostNotFound;
    if (error->domain == G_TLS_ERROR) return LoadErrorKind::Tls;
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return LoadErrorKind::Cancelled;
    if (error->domain != G_IO_ERROR) return LoadErrorKind::Other;
    switch (error->code) {
        case G_IO_ERROR_HOST_NOT_FOUND:
            return LoadErrorKind::HostNotFound;
        case G_IO_ERROR_HOST_UNREACHABLE:
        case G_IO_ERROR_NETWORK_UNREACHABLE:
            return LoadErrorKind::Unreachable;
        case G_IO_ERROR_CONNECTION_REFUSED:
            return LoadErrorKind::Refused;
        case G_IO_ERROR_CONNECTION_CLOSED:
            return LoadErrorKind::Reset;
        case G_IO_ERROR_NOT_CONNECTED:
            return LoadErrorKind::Disconnected;
        case G_IO_ERROR_TIMED_OUT:
            return LoadErrorKind::TimedOut;
        case G_IO_ERROR_CANCELLED:
            return LoadErrorKind::Cancelled;
        default:
            return LoadErrorKind::Other;
    }
}

}  // namespace

Result<std::unique_ptr<GtkShellWindow>> GtkShellWindow::create(GtkGui& gui, WindowSpec spec) {
    std::unique_ptr<GtkShellWindow> self(new GtkShellWindow(gui, std::move(spec)));
    const WindowSpec& s = self->m_spec;

    // Cookies and storage of the web application persist like a browser profile's, in
    // folders only this user can enter: they hold the cashier's session.
    const auto data_dir = app_data_dir().value_or(app_cache_dir()) / "webview";
    const auto cache_dir = app_cache_dir() / "webview";
    for (const auto& dir : {data_dir, cache_dir}) {
        if (auto made = make_private_dir(dir); !made) return tl::unexpected(made.error());
    }
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    const auto cookie_file = data_dir / "cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                                 cookie_file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    // One site in one window, on PCs with little memory: the loader page and the cashier
    // share one web process rather than keeping the loader's alive for a way back nobody
    // takes (a whole second web process, measured in bench/shell).
    self->m_context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                      "process-swap-on-cross-site-navigation-enabled", FALSE, nullptr));
    g_object_unref(data);

    webkit_web_context_register_uri_scheme(self->m_context, s.asset_scheme.c_str(), on_asset_request, self.get(),
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(self->m_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, s.asset_scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.asset_scheme.c_str());
    g_signal_connect(self->m_context, "download-started", G_CALLBACK(on_download_started), self.get());

    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    const std::string world(BRIDGE_WORLD);
    add_script(manager, s.page_api_script(PAGE_TRANSPORT_SCRIPT), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr);
    std::string relay(RELAY_SCRIPT);
    fill_placeholder(relay, "__QOVA_MAX_REQUEST__", std::to_string(s.max_page_request));
    add_script(manager, relay, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, world.c_str());
    add_script(manager, s.main_frame_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, nullptr);
    const std::string signal = "script-message-with-reply-received::" + std::string(BRIDGE_HANDLER);
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_page_message), self.get());
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            manager, std::string(BRIDGE_HANDLER).c_str(), world.c_str())) {
        g_object_unref(manager);
        return fail("webkit_user_content_manager_register_script_message_handler_with_reply failed");
    }

    self->m_view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", self->m_context, "user-content-manager", manager, nullptr));
    g_object_unref(manager);
    WebKitSettings* settings = webkit_web_view_get_settings(self->m_view);
    // No GPU on a typical shop PC; software rendering gives the same pixels for about a
    // quarter less memory than compositing through the system's software GL.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    // The inspector would open a console on the cashier's page with every command it is
    // granted.
    webkit_settings_set_enable_developer_extras(settings, s.developer_tools ? TRUE : FALSE);
    g_signal_connect(self->m_view, "decide-policy", G_CALLBACK(on_decide_policy), self.get());
    g_signal_connect(self->m_view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(self->m_view, "create", G_CALLBACK(on_create), self.get());
    g_signal_connect(self->m_view, "load-changed", G_CALLBACK(on_load_changed), self.get());
    g_signal_connect(self->m_view, "load-failed", G_CALLBACK(on_load_failed), self.get());
    g_signal_connect(self->m_view, "enter-fullscreen", G_CALLBACK(on_enter_fullscreen), self.get());
    g_signal_connect(self->m_view, "leave-fullscreen", G_CALLBACK(on_leave_fullscreen), self.get());
    g_signal_connect(self->m_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), self.get());
    g_signal_connect(self->m_view, "notify::is-web-process-responsive", G_CALLBACK(on_responsiveness), self.get());

    self->m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(self->m_window);
    set_window_label(window, s.label);
    gtk_window_set_title(window, s.title.c_str());
    set_icon(window, s.icon_png);
    gtk_window_set_default_size(window, s.width, s.height);
    GdkGeometry hints{};
    hints.min_width = s.min_width;
    hints.min_height = s.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(self->m_view));
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), self.get());
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), self.get());
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), self.get());
    self->m_state.apply(window, s.initial_state);
    gtk_widget_show_all(self->m_window);
    webkit_web_view_load_uri(self->m_view, s.start_url.c_str());
    return self;
}

GtkShellWindow::~GtkShellWindow() {
    if (m_window) gtk_widget_destroy(m_window);
    if (m_context) g_object_unref(m_context);
}

// The shop's own full screen, whatever a page element does.
Result<bool> GtkShellWindow::is_fullscreen() { return m_state.shop_fullscreen(); }

Status GtkShellWindow::set_fullscreen(bool fullscreen) {
    m_state.set_shop_fullscreen(GTK_WINDOW(m_window), fullscreen);
    return {};
}

void GtkShellWindow::unminimize() { gtk_window_deiconify(GTK_WINDOW(m_window)); }
void GtkShellWindow::show() { gtk_widget_show(m_window); }
void GtkShellWindow::focus() { gtk_window_present(GTK_WINDOW(m_window)); }

// X11 start-up notification: the id ends in _TIME followed by the time of the click
// that started the launch. Window managers that prevent focus stealing let a window
// come forward for a request with that time; handing the id to the window also ends
// the launch's busy cursor.
void GtkShellWindow::focus(std::string_view activation_token) {
    if (activation_token.empty()) return focus();
    const std::string id(activation_token);
    guint32 time = GDK_CURRENT_TIME;
    if (const auto at = id.rfind("_TIME"); at != std::string::npos) {
        time = static_cast<guint32>(std::strtoul(id.c_str() + at + 5, nullptr, 10));
    }
    gtk_window_set_startup_id(GTK_WINDOW(m_window), id.c_str());
    gtk_window_present_with_time(GTK_WINDOW(m_window), time);
}

void GtkShellWindow::reload() { webkit_web_view_reload(m_view); }

void GtkShellWindow::end_hung_page() {
    webkit_web_view_terminate_web_process(m_view);
    webkit_web_view_reload(m_view);
}

void GtkShellWindow::load(std::string_view url) { webkit_web_view_load_uri(m_view, std::string(url).c_str()); }

void GtkShellWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                               gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    if (!self->m_spec.engine_gone) return;
    EngineExit exit = EngineExit::Crashed;
    if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) exit = EngineExit::OutOfMemory;
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) exit = EngineExit::EndedByShell;
    const char* uri = webkit_web_view_get_uri(view);
    self->m_spec.engine_gone(EngineGone{exit, uri ? uri : ""});
}

void GtkShellWindow::on_responsiveness(GObject* view, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    if (!self->m_spec.responsiveness_changed) return;
    self->m_spec.responsiveness_changed(webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(view)) != FALSE);
}

void GtkShellWindow::on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const std::string host = [&] {
        g_autoptr(GUri) uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
        return uri && g_uri_get_host(uri) ? std::string(g_uri_get_host(uri)) : std::string();
    }();
    // Popups share the engine but not the embedded pages.
    const bool main_view = webkit_uri_scheme_request_get_web_view(request) == self->m_view;
    const auto asset = main_view && host == self->m_spec.asset_host && path ? self->m_spec.assets(path) : std::nullopt;
    if (!asset) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // A copy: a page the shell made for this request need not outlive it.
    g_autoptr(GBytes) bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    const std::string mime(asset->mime_type);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(asset->bytes.size()), mime.c_str());
    g_object_unref(stream);
}

gboolean GtkShellWindow::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
            webkit_policy_decision_download(decision);
            return TRUE;
        }
        if (!self->may_show(view, response)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view target = uri ? uri : "";
    const bool gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
    // The response decision cannot say who started its navigation; remember it here.
    if (gesture) self->m_gesture_url = target;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) remember_chain(view, action, target);
    const bool allowed = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION
                             ? self->m_spec.allow_new_window(target, gesture)
                             : self->m_spec.allow_navigation(target, gesture);
    if (allowed) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

// Checked when a document's response has arrived, which is the first moment the engine
// says whether it is a frame's or a window's own: frames load what they like (they get
// no commands unless their origin has them), the embedded pages only ever become the
// main window's own document, and a window shows as its own only what the rule allows,
// however the navigation was started.
bool GtkShellWindow::may_show(WebKitWebView* view, WebKitResponsePolicyDecision* response) {
    // The response's address is where redirects ended.
    WebKitURIResponse* answer = webkit_response_policy_decision_get_response(response);
    const char* uri = answer ? webkit_uri_response_get_uri(answer) : nullptr;
    const std::string_view target = uri ? uri : "";
    const bool window_document = webkit_response_policy_decision_is_main_frame_main_resource(response) != FALSE;
    const std::string asset_prefix = m_spec.asset_scheme + ":";
    if (target.substr(0, asset_prefix.size()) == asset_prefix) return window_document && view == m_view;
    if (!window_document) return true;
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
    const char* asked = request ? webkit_uri_request_get_uri(request) : nullptr;
    const bool gesture = asked && m_gesture_url == asked;
    return m_spec.allow_main_document(target, gesture, chain_start(view, target));
}

// The response decision sees only where redirects ended. Each navigation that is not a
// redirect may start a chain, and each redirect hop says where its chain has got to; the
// engine does not say which frame either is for, so a response is taken for the end of a
// chain only when its address is the last hop's.
void GtkShellWindow::remember_chain(WebKitWebView* view, WebKitNavigationAction* action, std::string_view target) {
    const char* key = webkit_navigation_action_is_redirect(action) ? REDIRECTED_TO : CHAIN_START;
    g_object_set_data_full(G_OBJECT(view), key, g_strndup(target.data(), target.size()), g_free);
}

std::string GtkShellWindow::chain_start(WebKitWebView* view, std::string_view target) {
    const auto* hop = static_cast<const char*>(g_object_get_data(G_OBJECT(view), REDIRECTED_TO));
    const auto* start = static_cast<const char*>(g_object_get_data(G_OBJECT(view), CHAIN_START));
    return hop && start && target == hop ? std::string(start) : std::string();
}

// A web address that never answered never reached the response check; it must not put
// an error page into a window in its place. Loads the shell cancelled itself are left
// alone: they were decided already.
gboolean GtkShellWindow::on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error,
                                        gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    if (view == self->m_view && self->m_spec.main_load_failed &&
        self->m_spec.main_load_failed(LoadFailure{uri ? uri : "", load_error_kind(error), error->message})) {
        return TRUE;
    }
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
        return FALSE;
    }
    const std::string_view target = uri ? uri : "";
    return self->m_spec.allow_main_document(target, self->m_gesture_url == target, chain_start(view, target)) ? FALSE
                                                                                                              : TRUE;
}

// Only the items that edit what is on the page: none that navigates, opens a window,
// downloads or inspects. With nothing left, no menu shows.
gboolean GtkShellWindow::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                         gpointer) {
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* at = items; at != nullptr; at = at->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(at->data);
        switch (webkit_context_menu_item_get_stock_action(item)) {
            case WEBKIT_CONTEXT_MENU_ACTION_CUT:
            case WEBKIT_CONTEXT_MENU_ACTION_COPY:
            case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
            case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
                break;
            default:
                webkit_context_menu_remove(menu, item);
        }
    }
    g_list_free(items);
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

// window.open() reaches here without a new-window policy decision, so the rule is
// applied again. The new view must be related to the one that asked, which makes it
// share the page scripts and the bridge; its requests are not the main window's (only
// the main window's documents are armed), and it gets the same navigation rules.
GtkWidget* GtkShellWindow::on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!self->m_spec.allow_new_window(uri ? uri : "", webkit_navigation_action_is_user_gesture(action) != FALSE)) {
        return nullptr;
    }
    GtkWidget* popup_view = webkit_web_view_new_with_related_view(view);
    g_signal_connect(popup_view, "decide-policy", G_CALLBACK(on_decide_policy), self);
    g_signal_connect(popup_view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(popup_view, "create", G_CALLBACK(on_create), self);
    g_signal_connect(popup_view, "load-failed", G_CALLBACK(on_load_failed), self);
    GtkWidget* popup = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(popup), 800, 600);
    gtk_container_add(GTK_CONTAINER(popup), popup_view);
    g_signal_connect_swapped(popup_view, "ready-to-show", G_CALLBACK(gtk_widget_show_all), popup);
    g_signal_connect_swapped(popup_view, "close", G_CALLBACK(gtk_widget_destroy), popup);
    return popup_view;
}

// Each document the main window commits is armed in the bridge's world: its requests,
// and those of its same-origin frames, then carry the main window's label.
void GtkShellWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const std::string world(BRIDGE_WORLD);
    webkit_web_view_evaluate_javascript(view, ARM_SCRIPT.data(), static_cast<gssize>(ARM_SCRIPT.size()), world.c_str(),
                                        nullptr, nullptr, nullptr, nullptr);
}

void GtkShellWindow::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    g_signal_connect(download, "decide-destination",
                     G_CALLBACK(+[](WebKitDownload* d, gchar* suggested, gpointer window) -> gboolean {
                         auto* owner = static_cast<GtkShellWindow*>(window);
                         const auto path = owner->m_spec.download_destination(suggested ? suggested : "");
                         g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
                         if (!uri) {
                             webkit_download_cancel(d);
                             return TRUE;
                         }
                         webkit_download_set_allow_overwrite(d, FALSE);
                         webkit_download_set_destination(d, uri);
                         return TRUE;
                     }),
                     self);
    // "failed" comes before "finished"; the flag lives on the download object.
    g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload* d, GError*, gpointer) {
                         g_object_set_data(G_OBJECT(d), "qova-failed", GINT_TO_POINTER(1));
                     }),
                     nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer window) {
                         auto* owner = static_cast<GtkShellWindow*>(window);
                         WebKitURIRequest* request = webkit_download_get_request(d);
                         const char* uri = request ? webkit_uri_request_get_uri(request) : "";
                         const bool failed = g_object_get_data(G_OBJECT(d), "qova-failed") != nullptr;
                         owner->m_spec.download_finished(uri ? uri : "", !failed);
                     }),
                     self);
}

// The relay hands over [origin, request text]; anything else reaches the bridge as an
// empty request from no origin, which it refuses.
// The relay hands over [origin, request text, armed]; anything else reaches the bridge as
// an empty request from no origin, which it refuses.
gboolean GtkShellWindow::on_page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                         gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    auto answer = std::make_shared<ScriptReply>(self->m_gui, reply, jsc_value_get_context(value));
    const bool triple = jsc_value_is_array(value);
    bool armed = false;
    if (triple) {
        g_autoptr(JSCValue) flag = jsc_value_object_get_property_at_index(value, 2);
        armed = jsc_value_is_boolean(flag) && jsc_value_to_boolean(flag);
    }
    self->m_spec.on_page_request(
        PageRequest{triple ? string_at(value, 1) : std::string(), triple ? string_at(value, 0) : std::string(),
                    armed ? self->m_spec.label : std::string(),
                    [answer](std::string text) { answer->send(std::move(text)); }, std::string(), std::string()});
    return TRUE;
}

// WebKitGTK: "If the signal is not handled the WebKitWebView will proceed to full screen
// its top level window", and on leaving restores it. Left unhandled, so that the page's
// element goes full screen as the page expects; the window remembers why it is full
// screen. WebKitGTK 2.50 leaves a window that was full screen before the element so
// (measured by tests/e2e/fullscreen_e2e.py); the shell itself then only keeps the
// element's reason out of the saved state and out of F11's answer.
gboolean GtkShellWindow::on_enter_fullscreen(WebKitWebView*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    self->m_state.set_element_fullscreen(GTK_WINDOW(self->m_window), true);
    return FALSE;
}

gboolean GtkShellWindow::on_leave_fullscreen(WebKitWebView*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    self->m_state.set_element_fullscreen(GTK_WINDOW(self->m_window), false);
    return FALSE;
}

gboolean GtkShellWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    static_cast<GtkShellWindow*>(data)->m_state.on_state(event->new_window_state);
    return FALSE;
}

gboolean GtkShellWindow::on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
    static_cast<GtkShellWindow*>(data)->m_state.on_configure(GTK_WINDOW(widget));
    return FALSE;
}

gboolean GtkShellWindow::on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    self->m_spec.closed_with_state(self->m_state.report(GTK_WINDOW(widget)));
    self->m_gui.window_closed(self);
    return TRUE;
}

}  // namespace qova::platform::linux_backend
