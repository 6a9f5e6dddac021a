#pragma once

// The command bridge's own refusal texts. They come from the bridge, not from a
// command, and keep the wording the web application already matches on.

#include <string>
#include <string_view>

namespace qova::bridge::messages {

// A request that is not the page API's own envelope.
inline constexpr std::string_view INVALID_REQUEST = "permintaan tidak valid";
// Arguments that JSON cannot carry (a cycle, a BigInt).
inline constexpr std::string_view UNSENDABLE_ARGS = "argumen perintah tidak dapat dikirim";
// A page whose way to the shell is missing (a frame the engine gives no transport).
inline constexpr std::string_view IPC_UNAVAILABLE = "IPC tidak tersedia";
// A request longer than any command needs.
inline constexpr std::string_view REQUEST_TOO_LARGE = "permintaan terlalu besar";

inline std::string not_allowed(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

inline std::string not_found(std::string_view command) { return "Command " + std::string(command) + " not found"; }

inline std::string invalid_args(std::string_view key, std::string_view command, std::string_view description) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(description);
}

// The diagnostic line of a command that failed.
inline std::string command_failed(std::string_view command, std::string_view error) {
    return "perintah " + std::string(command) + " gagal: " + std::string(error);
}
// What the diagnostic line says instead of a refused argument's decoder text.
inline constexpr std::string_view ARGS_WITHHELD = "argumen tidak valid (isinya tidak dicatat)";

// A command that broke an internal rule (it threw) still answers the page.
inline std::string internal_error(std::string_view detail) {
    return "terjadi kesalahan internal: " + std::string(detail);
}

}  // namespace qova::bridge::messages
