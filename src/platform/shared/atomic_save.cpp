// Replacing a file's content atomically, the same way on every system: take the file's
// lock, clear what earlier saves of it left, write a new temporary beside it, flush it
// and rename it over the file. Only the primitives differ per system.

#include <random>
#include <string>
#include <system_error>

#include "platform/file_replace.hpp"
#include "platform/shared/file_lock.hpp"
#include "platform/shared/file_primitives.hpp"
#include "platform/shared/interrupted_save_names.hpp"

namespace qova::platform {

namespace {

namespace primitives = file_primitives;

std::string lock_key(const std::filesystem::path& dir, std::string_view name) {
    return primitives::folder_identity(dir).append("/").append(name);
}

template <class Visit>
void for_each_temp(const std::filesystem::path& dir, Visit visit) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        const std::string entry = primitives::file_name(it->path());
        if (const auto target = target_of_temp(entry); !target.empty()) visit(it->path(), target);
    }
}

std::string random_part() {
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, TEMP_RANDOM_CHARS.size() - 1);
    std::string random;
    for (std::size_t i = 0; i < TEMP_RANDOM_LENGTH; ++i) random += TEMP_RANDOM_CHARS[pick(generator)];
    return random;
}

std::filesystem::path utf8_path(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// A new temporary file holding `content`, never one that is there already (as mkostemp
// promises). On failure nothing of it is left.
Result<std::filesystem::path> write_temp(const std::filesystem::path& dir, std::string_view name,
                                         std::string_view content, std::filesystem::perms permissions) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto temp = dir / utf8_path(temp_name_for(name, random_part()));
        auto written = primitives::write_new_file(temp, content, permissions);
        if (written && *written == primitives::CreateOutcome::AlreadyThere) continue;
        if (written) return temp;
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        return fail(written.error());
    }
    return fail(primitives::already_there_text());
}

}  // namespace

Status replace_file_contents(const std::filesystem::path& path, std::string_view content,
                             std::filesystem::perms permissions) {
    const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::string name = primitives::file_name(path);
    const FileLock lock(lock_key(dir, name));
    // With the lock held, any temporary file of this target is left from a save that
    // was cut short.
    for_each_temp(dir, [&name](const std::filesystem::path& temp, std::string_view target) {
        if (target == name) primitives::remove_if_regular_file(temp);
    });

    auto temp = write_temp(dir, name, content, permissions);
    if (!temp) return fail(temp.error());
    if (auto renamed = primitives::rename_over(*temp, path); !renamed) {
        std::error_code ignored;
        std::filesystem::remove(*temp, ignored);
        return renamed;
    }
    return {};
}

void remove_interrupted_saves(const std::filesystem::path& dir) noexcept {
    for_each_temp(dir, [&dir](const std::filesystem::path& temp, std::string_view target) {
        const FileLock lock(lock_key(dir, target));
        primitives::remove_if_regular_file(temp);
    });
}

}  // namespace qova::platform
