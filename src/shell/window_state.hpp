#pragma once

// `.window-state.json`: one object per window label with the window's size, position,
// maximised, visible, decorations and full-screen state. Other labels in the file are
// kept as they are when one window's state is saved.

#include <filesystem>
#include <string_view>

#include "common/result.hpp"
#include "platform/gui.hpp"

namespace qova::shell {

// A missing or unreadable file, or a label it lacks, reads as the defaults. A size is
// taken only with both sides positive, a position only with both coordinates.
platform::WindowState load_window_state(const std::filesystem::path& file, std::string_view label);

// The error is the system's text.
[[nodiscard]] Status save_window_state(const std::filesystem::path& file, std::string_view label,
                                       const platform::WindowState& state);

}  // namespace qova::shell
