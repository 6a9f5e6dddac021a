#include <windows.h>

#include <string>

#include "platform/app_data_dir.hpp"
#include "platform/link_scheme.hpp"
#include "platform/windows/system_text.hpp"
#include "platform/windows/unique_handle.hpp"
#include "platform/windows/utf16.hpp"

namespace qova::platform {

namespace {

using windows_backend::to_utf16;

using windows_backend::RegistryKey;

Status registry_error(const char* what, LSTATUS code) {
    return fail(std::string(what) + ": " + windows_backend::error_text(static_cast<DWORD>(code)));
}

Status set_string(HKEY key, const wchar_t* name, const std::wstring& value) {
    const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    const LSTATUS code = ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes);
    if (code != ERROR_SUCCESS) return registry_error("RegSetValueExW", code);
    return {};
}

Status create_key(HKEY parent, const std::wstring& path, RegistryKey& key) {
    const LSTATUS code = ::RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, key.out(), nullptr);
    if (code != ERROR_SUCCESS) return registry_error("RegCreateKeyExW", code);
    return {};
}

}  // namespace

// The per-user class registration that the shell consults for a scheme's links: a URL
// Protocol key whose open command starts this executable with the link as its one
// argument. The key is made afresh, so that nothing another program added to it (a
// DelegateExecute, another verb) decides where the links go.
Status register_link_scheme(std::string_view scheme, const AppEntry& app) {
    auto exe = running_executable();
    if (!exe) return tl::unexpected(exe.error());
    const std::wstring program = L"\"" + exe->wstring() + L"\"";
    const std::wstring path = L"Software\\Classes\\" + to_utf16(scheme);

    const LSTATUS removed = ::RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
    if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND) return registry_error("RegDeleteTreeW", removed);
    RegistryKey root;
    if (auto made = create_key(HKEY_CURRENT_USER, path, root); !made) return made;
    if (auto set = set_string(root.get(), nullptr, L"URL:" + to_utf16(app.product_name)); !set) return set;
    if (auto set = set_string(root.get(), L"URL Protocol", L""); !set) return set;
    RegistryKey icon;
    if (auto made = create_key(root.get(), L"DefaultIcon", icon); !made) return made;
    if (auto set = set_string(icon.get(), nullptr, program + L",0"); !set) return set;
    RegistryKey command;
    if (auto made = create_key(root.get(), L"shell\\open\\command", command); !made) return made;
    return set_string(command.get(), nullptr, program + L" \"%1\"");
}

}  // namespace qova::platform
