/*
 * Reads and writes one window's entry in a JSON file that can hold several labels. Loading starts
 * from a default `WindowState` and overrides only what has the right type, so one bad value does
 * not spoil the rest. Saving reads the file again, replaces the one entry and writes the whole
 * object back.
 */
#include "shell/window_state.hpp"

#include <optional>
#include <string>

#include "common/file_text.hpp"
#include "common/json.hpp"
#include "platform/file_replace.hpp"

namespace qova::shell {

namespace {

// An unreadable file becomes empty text, which does not parse; with exceptions off that gives a
// discarded value, not a throw. Valid JSON of another kind, such as [], also becomes an empty
// object.
Json read_all(const std::filesystem::path& file) {
    Json all = Json::parse(read_file_text(file).value_or(""), nullptr, false);
    return !all.is_discarded() && all.is_object() ? all : Json::object();
}

}  // namespace

platform::WindowState load_window_state(const std::filesystem::path& file, std::string_view label) {
    platform::WindowState state;
    const Json all = read_all(file);
    const auto found = all.find(std::string(label));
    if (found == all.end() || !found->is_object()) return state;
    const Json& saved = *found;
    // A number written with a fraction counts as missing: 800.0 is held as a float and fails
    // `is_number_integer`.
    const auto number = [&](const char* key) -> std::optional<int> {
        const auto value = saved.find(key);
        if (value == saved.end() || !value->is_number_integer()) return std::nullopt;
        return value->get<int>();
    };
    const auto flag = [&](const char* key, bool fallback) {
        const auto value = saved.find(key);
        return value != saved.end() && value->is_boolean() ? value->get<bool>() : fallback;
    };
    const auto width = number("width");
    const auto height = number("height");
    if (width && height && *width > 0 && *height > 0) state.size = platform::WindowSize{*width, *height};
    const auto x = number("x");
    const auto y = number("y");
    // Negative coordinates are accepted, unlike negative sizes: a screen left of the main one has
    // them.
    if (x && y) state.position = platform::WindowPosition{*x, *y};
    state.maximized = flag("maximized", false);
    state.visible = flag("visible", true);
    state.decorations = flag("decorations", true);
    state.fullscreen = flag("fullscreen", false);
    return state;
}

Status save_window_state(const std::filesystem::path& file, std::string_view label,
                         const platform::WindowState& state) {
    const auto size = state.size.value_or(platform::WindowSize{});
    const auto position = state.position.value_or(platform::WindowPosition{});
    Json all = read_all(file);
    all[std::string(label)] = Json{{"width", size.width},
                                   {"height", size.height},
                                   {"x", position.x},
                                   {"y", position.y},
                                   {"maximized", state.maximized},
                                   {"visible", state.visible},
                                   {"decorations", state.decorations},
                                   {"fullscreen", state.fullscreen}};
    // Passing `error` keeps a file system failure from throwing; it is not examined, so the
    // returned Status comes from the replacement alone.
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    return platform::replace_file_contents(file, all.dump(2));
}

}  // namespace qova::shell
