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
        if (c == '"' || c == '`' || c == '$') out += "\\\\";
        if (c == '\\') out += "\\\\\\";
        out += c;
    }
    return out + "\"";
}

}  // namespace

Status register_link_scheme(std::string_view scheme, std::string_view identifier, std::string_view product_name) {
    auto exe = running_executable();
    if (!exe) return tl::unexpected(exe.error());
    const char* data_home = g_get_user_data_dir();
    const auto applications = std::filesystem::path(data_home) / "applications";
    std::error_code error;
    std::filesystem::create_directories(applications, error);
    if (error) return fail(error.message());

    const std::string mime = "x-scheme-handler/" + std::string(scheme);
    const std::string desktop_id = std::string(identifier) + ".desktop";
    const auto desktop_file = applications / desktop_id;
    const std::string entry = "[Desktop Entry]\nType=Application\nName=" + std::string(product_name) +
                              "\nExec=" + quoted_exec_argument(exe->string()) +
                              " %u\nTerminal=false\nNoDisplay=true\nMimeType=" + mime + ";\n";
    if (auto written = replace_file_contents(desktop_file, entry); !written) return written;

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(desktop_file.c_str());
    if (!info) return fail(desktop_file.string() + ": not a readable desktop entry");
    GError* gerror = nullptr;
    const bool ok = g_app_info_set_as_default_for_type(G_APP_INFO(info), mime.c_str(), &gerror);
    g_object_unref(info);
    if (!ok) {
        std::string reason = gerror ? gerror->message : "unknown error";
        if (gerror) g_error_free(gerror);
        return fail(reason);
    }
    return {};
}

}  // namespace qova::platform
