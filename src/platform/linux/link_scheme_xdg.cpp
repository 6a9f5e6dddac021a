/*
 * Makes the running program the current user's default handler for links of a given scheme. It
 * installs the icon and a desktop entry under the user's data folder, then has GIO load that entry
 * and set it as the default for the scheme's MIME type. The order matters, because GIO reads the
 * entry back from disk. The first failure ends the registration, and files already written stay in
 * place.
 */
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <array>
#include <system_error>

#include "platform/app_data_dir.hpp"
#include "platform/file_replace.hpp"
#include "platform/link_scheme.hpp"

namespace qova::platform {

namespace {

// Desktop Entry Specification: an Exec argument in double quotes, with the characters " ` $ and backslash
// escaped by a backslash (and the backslash itself doubled once more for the key's
// string escaping).
std::string quoted_exec_argument(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        // A $ is written as two backslashes and $. Reading the key turns the pair into one
        // backslash, and parsing Exec then yields a plain $.
        if (c == '"' || c == '`' || c == '$') out += "\\\\";
        // One backslash becomes four in the file, two after the key is read and one in the final
        // argument.
        if (c == '\\') out += "\\\\\\";
        out += c;
    }
    return out + "\"";
}

}  // namespace

Status register_link_scheme(std::string_view scheme, const AppEntry& app) {
    auto exe = running_executable();
    if (!exe) return tl::unexpected(exe.error());
    const auto data_home = std::filesystem::path(g_get_user_data_dir());
    const auto applications = data_home / "applications";
    // The icon theme's per-user folder, so that menus and "open with" lists find it by name.
    const auto icons = data_home / "icons" / "hicolor" / "256x256" / "apps";
    for (const auto& dir : {applications, icons}) {
        std::error_code error;
        std::filesystem::create_directories(dir, error);
        if (error) return fail(error.message());
    }
    const std::string icon_name(app.identifier);
    // A view of the icon bytes without a copy; app must stay alive until the write is done.
    const std::string_view icon_bytes(reinterpret_cast<const char*>(app.icon_png.data()), app.icon_png.size());
    if (auto written = replace_file_contents(icons / (icon_name + ".png"), icon_bytes); !written) return written;

    // For the scheme demo this gives x-scheme-handler/demo, the type under which desktops look up
    // link handlers.
    const std::string mime = "x-scheme-handler/" + std::string(scheme);
    const std::string desktop_id = std::string(app.identifier) + ".desktop";
    const auto desktop_file = applications / desktop_id;
    // The %u, replaced by the link at launch, stays outside the quotes because field codes are not
    // allowed in a quoted argument. NoDisplay hides the entry from menus but leaves it usable as a
    // handler.
    const std::string entry = "[Desktop Entry]\nType=Application\nName=" + std::string(app.product_name) +
                              "\nComment=" + std::string(app.description) + "\nIcon=" + icon_name +
                              "\nExec=" + quoted_exec_argument(exe->string()) +
                              " %u\nTerminal=false\nNoDisplay=true\nMimeType=" + mime + ";\n";
    if (auto written = replace_file_contents(desktop_file, entry); !written) return written;

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(desktop_file.c_str());
    if (!info) return fail(desktop_file.string() + ": not a readable desktop entry");
    GError* gerror = nullptr;
    // GIO records this choice in the user's own MIME settings, so no administrator rights are
    // needed.
    const bool ok = g_app_info_set_as_default_for_type(G_APP_INFO(info), mime.c_str(), &gerror);
    g_object_unref(info);
    if (!ok) {
        // The message belongs to the GError, so it is copied before the error is freed.
        std::string reason = gerror ? gerror->message : "unknown error";
        if (gerror) g_error_free(gerror);
        return fail(reason);
    }
    return {};
}

}  // namespace qova::platform
