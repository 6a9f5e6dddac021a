#include <windows.h>

#include <string>

#include "os_facts.hpp"

namespace qova::test_support {

unsigned long process_id() { return ::GetCurrentProcessId(); }

// A folder's read-only flag does not stop Windows from creating files in it; a file held
// open without sharing stops it from being replaced.
struct SavesRefused::State {
    HANDLE file = INVALID_HANDLE_VALUE;
};

SavesRefused::SavesRefused(const std::filesystem::path& file) : m_state(std::make_unique<State>()) {
    m_state->file =
        ::CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

SavesRefused::~SavesRefused() {
    if (m_state->file != INVALID_HANDLE_VALUE) ::CloseHandle(m_state->file);
}

Status create_symlink(const std::filesystem::path& target, const std::filesystem::path& link, LinkTo kind) {
    // Windows 10 in developer mode lets anyone make links; otherwise only administrators.
    const DWORD flags =
        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (kind == LinkTo::Folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
    if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) {
        return fail("CreateSymbolicLinkW failed with error " + std::to_string(::GetLastError()));
    }
    return {};
}

bool SavesRefused::active() const { return m_state->file != INVALID_HANDLE_VALUE; }

}  // namespace qova::test_support
