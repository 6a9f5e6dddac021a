/*
 * Supplies the POSIX side of the facts tests need: the process id, symbolic links, and a folder
 * made read-only while a `SavesRefused` lives.
 */
#include <unistd.h>

#include "os_facts.hpp"

namespace qova::test_support {

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

struct SavesRefused::State {
    std::filesystem::path dir;
    bool active = false;
};

SavesRefused::SavesRefused(const std::filesystem::path& file) : m_state(std::make_unique<State>()) {
    m_state->dir = file.parent_path();
    if (::geteuid() == 0) return;
    namespace fs = std::filesystem;
    // Read and execute still let the folder be listed and entered, but no file can be created or
    // renamed in it.
    fs::permissions(m_state->dir, fs::perms::owner_read | fs::perms::owner_exec);
    m_state->active = true;
}

SavesRefused::~SavesRefused() {
    if (!m_state->active) return;
    std::error_code error;
    // The overload with an error code does not throw for a system error, which would end the
    // program in a destructor.
    std::filesystem::permissions(m_state->dir, std::filesystem::perms::owner_all, error);
}

Status create_symlink(const std::filesystem::path& target, const std::filesystem::path& link, LinkTo kind) {
    std::error_code error;
    if (kind == LinkTo::Folder) {
        std::filesystem::create_directory_symlink(target, link, error);
    } else {
        std::filesystem::create_symlink(target, link, error);
    }
    if (error) return fail(error.message());
    return {};
}

bool SavesRefused::active() const { return m_state->active; }

}  // namespace qova::test_support
