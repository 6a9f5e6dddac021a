// Stands in for a release's installer: records where it runs from and the arguments it
// was given, one per line (UTF-8), in the file QOVA_FAKE_INSTALLER_RECORD names.
#include <windows.h>
// Needs the types windows.h declares.
#include <shellapi.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/windows/system_text.hpp"

int main() {
    const char* record = std::getenv("QOVA_FAKE_INSTALLER_RECORD");
    if (record == nullptr) return 2;
    int count = 0;
    wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    wchar_t self[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::string temp = std::string(record) + ".part";
    {
        std::ofstream out(temp, std::ios::binary);
        out << qova::platform::windows_backend::to_utf8(std::wstring_view(self, length)) << '\n';
        for (int i = 1; i < count; ++i) out << qova::platform::windows_backend::to_utf8(args[i]) << '\n';
    }
    ::LocalFree(args);
    return ::MoveFileExW(std::filesystem::u8path(temp).c_str(), std::filesystem::u8path(record).c_str(),
                         MOVEFILE_REPLACE_EXISTING)
               ? 0
               : 1;
}
