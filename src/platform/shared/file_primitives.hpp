#pragma once

// The few file operations an atomic save needs that each system spells its own way.
// The save's protocol itself (atomic_save.cpp) is written once over these.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qova::platform::file_primitives {

// The folder by its identity on disk (device and file number), so that two spellings of
// it name the same thing; its normalised path when it cannot be asked.
std::string folder_identity(const std::filesystem::path& dir);

// The entry's file name as UTF-8.
std::string file_name(const std::filesystem::path& path);

// Removes `path` only when it is a regular file: never a folder, and never a symbolic
// link (or junction), so that a link named like a leftover cannot make a sweep reach
// anything else.
void remove_if_regular_file(const std::filesystem::path& path) noexcept;

enum class CreateOutcome { Written, AlreadyThere };

// Creates `path`, which must not exist yet, writes `content`, gives it `permissions`
// where the system has mode bits, flushes it to disk and closes it. AlreadyThere when a
// file of that name exists (nothing is touched then); an error in the system's words
// otherwise, and then the caller removes what may have been created.
[[nodiscard]] Result<CreateOutcome> write_new_file(const std::filesystem::path& path, std::string_view content,
                                                   std::filesystem::perms permissions);

// The system's text for "a file of that name exists", for a save that drew only taken names.
std::string already_there_text();

// Renames `from` over `to` and makes the rename durable.
[[nodiscard]] Status rename_over(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace qova::platform::file_primitives
