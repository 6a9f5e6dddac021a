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
[[nodiscard]] Status replace_file_contents(const std::filesystem::path& path, std::string_view content,
                                           std::filesystem::perms permissions = std::filesystem::perms::owner_read |
                                                                                std::filesystem::perms::owner_write);

}  // namespace qova::platform
