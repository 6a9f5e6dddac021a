// The link scheme's registration in the current user's registry, read back value by value.

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

#include "platform/app_data_dir.hpp"
#include "platform/link_scheme.hpp"

namespace {

using namespace qova;

// Gives nullopt when the value is missing, is not a REG_SZ or does not fit in 1024 characters. A
// null name reads the key's default value.
std::optional<std::wstring> read_string(const std::wstring& key, const wchar_t* name) {
    wchar_t value[1024];
    DWORD size = sizeof value;
    if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::wstring(value);
}

// The size is in bytes and includes the terminating null: "abc" gives (3 + 1) * 2 = 8. Keys
// missing along the path are created.
void write_string(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    ::RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name, REG_SZ, value.c_str(),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// A scheme of the test's own, removed afterwards.
class LinkSchemeRegistration : public ::testing::Test {
protected:
    // Runs after a failed assertion too, and removes the key with everything below it.
    ~LinkSchemeRegistration() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str()); }

    // The process id keeps test runs apart. This must stay declared before key, which is built
    // from it, as members are initialised in the order of declaration.
    const std::string scheme = "qova-test-" + std::to_string(::GetCurrentProcessId());
    // Widening one char at a time is correct here because the scheme is plain ASCII.
    const std::wstring key = L"Software\\Classes\\" + std::wstring(scheme.begin(), scheme.end());
    const platform::AppEntry app{"com.qovashop.pos.desktop", "QOVA POS", "QOVA POS", {}};
};

// A registration that another program changed (another handler, a DelegateExecute that
// would take the links elsewhere) is made whole again at the next start.
TEST_F(LinkSchemeRegistration, EveryStartWritesTheWholeRegistrationAfresh) {
    write_string(key + L"\\shell\\open\\command", nullptr, L"\"C:\\other.exe\" \"%1\"");
    write_string(key + L"\\shell\\open\\command", L"DelegateExecute", L"{00000000-0000-0000-0000-000000000000}");
    write_string(key + L"\\shell\\print\\command", nullptr, L"other.exe");
    const auto exe = platform::running_executable();
    ASSERT_TRUE(exe) << exe.error();
    // The first pass starts from the foreign values written above, the second from the
    // registration that the first one made.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        const auto registered = platform::register_link_scheme(scheme, app);
        ASSERT_TRUE(registered) << registered.error();
        EXPECT_EQ(read_string(key, nullptr), L"URL:QOVA POS");
        EXPECT_EQ(read_string(key, L"URL Protocol"), L"");
        EXPECT_EQ(read_string(key + L"\\shell\\open\\command", nullptr), L"\"" + exe->wstring() + L"\" \"%1\"");
        // The value has to be gone: one that was emptied but still there would read as a string,
        // not as nullopt.
        EXPECT_EQ(read_string(key + L"\\shell\\open\\command", L"DelegateExecute"), std::nullopt);
        EXPECT_EQ(read_string(key + L"\\shell\\print\\command", nullptr), std::nullopt);
        EXPECT_EQ(read_string(key + L"\\DefaultIcon", nullptr), L"\"" + exe->wstring() + L"\",0");
    }
}

}  // namespace
