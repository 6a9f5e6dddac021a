#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qova {

// The whole content of a regular file, or nothing when it cannot be read for any
// reason (missing, a directory, no permission, an I/O error). Never throws.
std::optional<std::string> read_file_text(const std::filesystem::path& path);

}  // namespace qova
