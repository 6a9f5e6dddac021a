/* The floor for the shell's start-up figures: the least a WebKitGTK program does to
 * show a page. Usage: webkit_floor URL [SETTING...]
 *
 * Each SETTING is one webview setting a single-site kiosk may take, applied alone so
 * that its own effect can be measured:
 *   page-cache-off       no back/forward page cache
 *   cache-model-browser  the document-browser cache model (smaller memory caches)
 *   cache-model-viewer   the document-viewer cache model (no memory caches)
 *   single-process       no process swap on cross-site navigation
 *   memory-pressure      web and network processes release caches early
 *   no-gpu               hardware acceleration never (software rendering) */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static gboolean wanted(int argc, char** argv, const char* name) {
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], name) == 0) return TRUE;
    }
    return FALSE;
}

static WebKitMemoryPressureSettings* early_release(void) {
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, 384);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.33);
    webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.5);
    return pressure;
}

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv) || argc < 2) return 1;
    WebKitMemoryPressureSettings* pressure = NULL;
    if (wanted(argc, argv, "memory-pressure")) {
        pressure = early_release();
        webkit_website_data_manager_set_memory_pressure_settings(pressure);
    }
    WebKitWebContext* context = WEBKIT_WEB_CONTEXT(g_object_new(
        WEBKIT_TYPE_WEB_CONTEXT, "process-swap-on-cross-site-navigation-enabled",
        !wanted(argc, argv, "single-process"), pressure ? "memory-pressure-settings" : NULL, pressure, NULL));
    if (wanted(argc, argv, "cache-model-browser")) {
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    }
    if (wanted(argc, argv, "cache-model-viewer")) {
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    if (wanted(argc, argv, "no-gpu")) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    if (wanted(argc, argv, "page-cache-off")) webkit_settings_set_enable_page_cache(settings, FALSE);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_main();
    return 0;
}
