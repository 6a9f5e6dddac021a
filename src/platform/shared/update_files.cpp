/*
 * Ties an update's steps together through file names alone. Marker and note paths are built from
 * the program's own folder and stem, so the processes on both sides of an update find the same
 * files without passing anything. Downloaded installers get a fixed prefix, a decimal number and a
 * suffix, and the sweep deletes only names of exactly that shape.
 */
#include <fstream>
#include <system_error>

#include "platform/updater_io.hpp"

namespace qova::platform {

namespace {

constexpr std::string_view DOWNLOAD_PREFIX = "QOVA-POS-setup-";
constexpr std::string_view DOWNLOAD_SUFFIX = ".exe";

bool is_update_download(const std::string& name) {
    // Demands at least one digit between the two, so 20 characters or more; it also keeps the
    // subtractions below from wrapping around.
    if (name.size() <= DOWNLOAD_PREFIX.size() + DOWNLOAD_SUFFIX.size()) return false;
    if (name.compare(0, DOWNLOAD_PREFIX.size(), DOWNLOAD_PREFIX) != 0) return false;
    if (name.compare(name.size() - DOWNLOAD_SUFFIX.size(), DOWNLOAD_SUFFIX.size(), DOWNLOAD_SUFFIX) != 0) return false;
    for (std::size_t i = DOWNLOAD_PREFIX.size(); i < name.size() - DOWNLOAD_SUFFIX.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
    }
    return true;
}

}  // namespace

std::string idle_timeout_text(std::chrono::seconds idle) {
    return "no data received for " + std::to_string(idle.count()) + " seconds";
}

std::string too_large_text(std::size_t max_bytes) {
    // Only whole mebibytes are shortened: 8388608 gives "8 MiB", 1000000 stays in bytes.
    if (max_bytes % (1U << 20) == 0) return "response larger than " + std::to_string(max_bytes >> 20) + " MiB";
    return "response larger than " + std::to_string(max_bytes) + " bytes";
}

std::filesystem::path update_pending_marker(const std::filesystem::path& program) {
    auto name = program.stem();
    name += ".update-pending";
    return program.parent_path() / name;
}

bool confirm_update(const std::filesystem::path& program) {
    std::error_code error;
    // False also when the marker exists but could not be removed.
    return std::filesystem::remove(update_pending_marker(program), error);
}

std::optional<NewProgramFate> take_update_failure_note(const std::filesystem::path& program) {
    auto name = program.stem();
    name += ".update-failed";
    const auto path = program.parent_path() / name;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    std::string word;
    // The temporary stream closes at the end of this statement, before the removal, since Windows
    // may refuse to delete an open file. An empty or unreadable note leaves the word empty and
    // counts as Ended.
    std::ifstream(path) >> word;
    std::filesystem::remove(path, error);
    return word == "silent" ? NewProgramFate::Silent : NewProgramFate::Ended;
}

std::string update_download_name(std::uint64_t number) {
    return std::string(DOWNLOAD_PREFIX) + std::to_string(number) + std::string(DOWNLOAD_SUFFIX);
}

int remove_old_update_downloads(const std::filesystem::path& folder, std::filesystem::file_time_type now,
                                std::chrono::hours age) {
    int removed = 0;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return 0;
    for (const auto& entry : entries) {
        // A name that is not UTF-16 clean on Windows throws when narrowed: it is not ours.
        std::string name;
        try {
            name = entry.path().filename().string();
        } catch (...) {
            continue;
        }
        if (!is_update_download(name)) continue;
        std::error_code file_error;
        // Only a plain file of ours, never a link to somewhere else.
        if (!entry.is_regular_file(file_error) || entry.is_symlink(file_error)) continue;
        const auto written = entry.last_write_time(file_error);
        // A file exactly `age` old goes; one dated in the future gives a negative difference and
        // stays.
        if (file_error || now - written < age) continue;
        if (std::filesystem::remove(entry.path(), file_error)) ++removed;
    }
    return removed;
}

}  // namespace qova::platform
