#pragma once

// Diagnostic lines: what a technician reads when a till misbehaves. Each line goes to the
// error stream at once, and, once the log file is open, to the log file with the local
// time and the program's version. The file is written by a thread of its own, so no
// caller waits for the disk, and a file that cannot be written costs only the log.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qova {

// The log file's size limit; past it the file becomes `<name>.1` (an older `.1` is
// dropped) and a new file starts.
inline constexpr std::uintmax_t LOG_FILE_LIMIT = 1U << 20;

// Writes one already-worded diagnostic line. Any thread; never blocks on the log file and
// never fails. Line breaks inside `line` become spaces, so one call is one line.
void diagnostic(std::string_view line);

// A line for the log file alone (the start line, an update check that went well): the
// error stream keeps only what went wrong.
void log_note(std::string_view line);

// From now on lines also go to `path` (its folder is created), stamped with `version`.
// Called once at start; a later call moves the log to another file.
void open_log_file(const std::filesystem::path& path, std::string_view version, std::uintmax_t limit = LOG_FILE_LIMIT);

// Waits until the lines given so far are in the log file, at most `timeout`. For a
// process about to end by itself.
void flush_log_file(std::chrono::milliseconds timeout);

// One line of the log file, without its line end: local date and time with milliseconds
// and the offset from UTC, the version in brackets, the text.
std::string log_file_line(std::chrono::system_clock::time_point when, std::string_view version, std::string_view text);

}  // namespace qova
