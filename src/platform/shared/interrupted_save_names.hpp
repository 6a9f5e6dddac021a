#pragma once

// How a save names its temporary file, shared by every edition so that a data folder
// copied between machines is swept the same way.
//
// Temporary files are named `.<target>.qova-tmp-XXXXXX`. The leading dot keeps a
// half-written file out of file pickers; the program's own marker means that cleaning
// up can never take a user's file or another program's temporary, which a bare `.tmp`
// suffix could not promise. They stay next to the target because the rename must not
// cross file systems.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace qova::platform {

inline constexpr std::string_view TEMP_MARKER = ".qova-tmp-";
inline constexpr std::size_t TEMP_RANDOM_LENGTH = 6;  // mkostemp's XXXXXX
// The characters the random part is drawn from (what mkostemp draws from).
inline constexpr std::string_view TEMP_RANDOM_CHARS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// The temporary name for `target` with the random part `random`.
inline std::string temp_name_for(std::string_view target, std::string_view random) {
    std::string name = ".";
    name.append(target).append(TEMP_MARKER).append(random);
    return name;
}

// The target's file name when `entry` is one of our temporary files, otherwise empty.
inline std::string_view target_of_temp(std::string_view entry) {
    const std::size_t suffix = TEMP_MARKER.size() + TEMP_RANDOM_LENGTH;
    if (entry.size() <= 1 + suffix || entry.front() != '.') return {};
    if (entry.substr(entry.size() - suffix, TEMP_MARKER.size()) != TEMP_MARKER) return {};
    const auto random = entry.substr(entry.size() - TEMP_RANDOM_LENGTH);
    const auto is_random_char = [](char c) { return TEMP_RANDOM_CHARS.find(c) != std::string_view::npos; };
    if (!std::all_of(random.begin(), random.end(), is_random_char)) return {};
    return entry.substr(1, entry.size() - 1 - suffix);
}

}  // namespace qova::platform
