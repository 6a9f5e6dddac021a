#pragma once

// What tests need to know or do that differs between operating systems; each edition's
// test build compiles its own os_facts_<os>.cpp.

#include <filesystem>
#include <memory>

#include "common/result.hpp"

namespace qova::test_support {

// This process's id, for names that must not clash between test programs run at once.
unsigned long process_id();

enum class LinkTo { File, Folder };

// Makes `link` a symbolic link to `target`; the error is the system's text. (The
// standard library of mingw-w64 makes no links.)
[[nodiscard]] Status create_symlink(const std::filesystem::path& target, const std::filesystem::path& link,
                                    LinkTo kind);

// While it lives, saving over `file` fails the way the operating system refuses it
// (POSIX: its folder is read-only; Windows: another program holds the file open).
// `active()` is false where the refusal cannot be made: as root, POSIX lets every write
// through.
class SavesRefused {
public:
    explicit SavesRefused(const std::filesystem::path& file);
    ~SavesRefused();
    SavesRefused(const SavesRefused&) = delete;
    SavesRefused& operator=(const SavesRefused&) = delete;
    bool active() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace qova::test_support
