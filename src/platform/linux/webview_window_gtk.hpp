/*
 * Declares the window type that shows a WebKit view inside a GTK window and answers the
 * platform-neutral Window interface. Callers obtain one through a fallible factory and drive it
 * through the overrides, while GTK and WebKit report back through static callbacks. Most of those
 * callbacks receive the object as an untyped pointer. Window state changes have their own tracker
 * member, which keeps size, position and full-screen bookkeeping apart from page handling.
 */
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/gui.hpp"
#include "platform/linux/window_state_gtk.hpp"

namespace qova::platform::linux_backend {

class GtkGui;

class GtkShellWindow final : public Window {
public:
    // The constructor is private, so this is the way in from outside, and a failed setup comes
    // back as an error in the Result instead of a half-built window.
    [[nodiscard]] static Result<std::unique_ptr<GtkShellWindow>> create(GtkGui& gui, WindowSpec spec);
    ~GtkShellWindow() override;

    const std::string& label() const { return m_spec.label; }

    Result<bool> is_fullscreen() override;
    Status set_fullscreen(bool fullscreen) override;
    void unminimize() override;
    void show() override;
    void focus() override;
    void focus(std::string_view activation_token) override;
    void reload() override;
    void end_hung_page() override;
    void load(std::string_view url) override;

private:
    // Only stores its arguments; the widget, view and context pointers stay null at this point.
    GtkShellWindow(GtkGui& gui, WindowSpec spec) : m_gui(gui), m_spec(std::move(spec)) {}

    // GLib calls plain C functions, so the handlers are static and take the instance as a raw
    // pointer. That address must stay valid while a handler can still run.
    static void on_asset_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
    bool may_show(WebKitWebView* view, WebKitResponsePolicyDecision* response);
    static void remember_chain(WebKitWebView* view, WebKitNavigationAction* action, std::string_view target);
    static std::string chain_start(WebKitWebView* view, std::string_view target);
    static void on_download_started(WebKitWebContext*, WebKitDownload*, gpointer self);
    static gboolean on_page_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);
    static gboolean on_enter_fullscreen(WebKitWebView*, gpointer self);
    static gboolean on_leave_fullscreen(WebKitWebView*, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
    static void on_responsiveness(GObject*, GParamSpec*, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);

    // Held by reference, so the GtkGui must outlive this window.
    GtkGui& m_gui;
    WindowSpec m_spec;
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    WebKitWebContext* m_context = nullptr;
    WindowStateTracker m_state;
    std::string m_gesture_url;
};

}  // namespace qova::platform::linux_backend
