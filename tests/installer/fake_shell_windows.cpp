// Stands in for qova-pos.exe in an installer built for the update test: the confirming
// build does what the shell does once its window is up (removes the update's marker
// beside it) and then keeps running; the dying build ends at once, as a release that
// crashes on start does. Each writes, beside itself, when it started (milliseconds
// since 1970), so that the test can tell how soon the previous program came back.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

std::wstring beside_me(const wchar_t* name) {
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L'\\') + 1) + name;
}

void stamp(const wchar_t* name) {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    const std::uint64_t ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    const std::uint64_t unix_ms = ticks / 10000 - 11644473600000ULL;
    if (FILE* file = ::_wfopen(beside_me(name).c_str(), L"w")) {
        std::fprintf(file, "%llu\n", static_cast<unsigned long long>(unix_ms));
        std::fclose(file);
    }
}

}  // namespace

int main() {
#ifdef QOVA_FAKE_SHELL_DIES
    stamp(L"fake-ended.txt");
    return 3;
#else
    stamp(L"fake-started.txt");
    ::DeleteFileW(beside_me(L"qova-pos.update-pending").c_str());
    ::Sleep(120000);
    return 0;
#endif
}
