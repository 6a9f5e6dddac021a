#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace qova::platform {

// Replaces the file's whole content so that a reader, a crash or a power cut sees the
// old content or the new one, never a mix: the text goes to a temporary file in the
// same directory, is flushed to disk, and is renamed over the old file. The error is
// the operating system's text.
// `permissions` are set on the new file before it takes the old one's place.
// A save that is cut short leaves its temporary file behind; the next save of the same
// file removes it. Saves of one file from several threads take turns.
[[nodiscard]] Status replace_file_contents(const std::filesystem::path& path, std::string_view content,
                                           std::filesystem::perms permissions = std::filesystem::perms::owner_read |
                                                                                std::filesystem::perms::owner_write);

// Removes the temporary files that saves cut short left in `dir` (not in its subfolders),
// for files that may never be saved again. Only regular files named as the saves name
// their temporaries are removed: never a symbolic link, a folder, or the temporary of a
// save this process is still making. A folder that is missing or unreadable is left alone.
void remove_interrupted_saves(const std::filesystem::path& dir) noexcept;

}  // namespace qova::platform
