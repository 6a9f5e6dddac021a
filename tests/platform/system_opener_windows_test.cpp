// ShellExecuteExW under Wine: links go to the browser Wine starts, captured by a script
// named in HKCU\Software\Wine\WineBrowser (set up and removed here); what is not a link
// never reaches the shell.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "platform/system_opener.hpp"

namespace {

using namespace qova;
using namespace std::chrono_literals;

constexpr const wchar_t* WINE_BROWSER_KEY = L"Software\\Wine\\WineBrowser";

// Where the capture script writes the URLs it is given, one a line, relative to the
// test's folder.
constexpr const char* CAPTURED = "opener_capture/opened.txt";

std::string captured() {
    std::ifstream file(CAPTURED, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

class SystemOpenerWine : public ::testing::Test {
protected:
    SystemOpenerWine() {
        std::remove(CAPTURED);
        const std::wstring script =
            std::wstring(CAPTURE_SCRIPT, CAPTURE_SCRIPT + std::char_traits<char>::length(CAPTURE_SCRIPT));
        ::RegSetKeyValueW(HKEY_CURRENT_USER, WINE_BROWSER_KEY, L"Browsers", REG_SZ, script.c_str(),
                          static_cast<DWORD>((script.size() + 1) * sizeof(wchar_t)));
    }
    ~SystemOpenerWine() override {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, WINE_BROWSER_KEY);
        std::remove(CAPTURED);
    }

    // The captured lines once `count` have arrived, or what came within the limit.
    static std::string wait_for_lines(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        std::string text;
        while (std::chrono::steady_clock::now() < deadline) {
            text = captured();
            if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= count) break;
            std::this_thread::sleep_for(50ms);
        }
        return text;
    }

    std::unique_ptr<platform::SystemOpener> opener = platform::make_system_opener();
};

TEST_F(SystemOpenerWine, LinksReachTheBrowserAsOneArgument) {
    const char* links[] = {
        "https://qovashop.id/pos/desktop-login?challenge=abc&state=def&platform=windows",
        "http://127.0.0.1:47810/a%20b?q=%22x%22&r=1",
    };
    std::string expected;
    for (const char* link : links) {
        const auto opened = opener->open(link);
        EXPECT_TRUE(opened) << opened.error();
        expected += std::string(link) + "\n";
        // One at a time, so that the order of the lines is the order of the calls.
        EXPECT_EQ(wait_for_lines(static_cast<std::size_t>(std::count(expected.begin(), expected.end(), '\n'))),
                  expected);
    }
}

// Text that is not a link would make the shell open a file or start a program.
TEST_F(SystemOpenerWine, WhatIsNotALinkIsRefusedAndOpensNothing) {
    const char* refused[] = {
        "C:\\windows\\system32\\notepad.exe",
        "c:/windows/system32/notepad.exe",
        "file:///C:/windows/system32/notepad.exe",
        "FILE:///C:/windows/system32/notepad.exe",
        "notepad.exe",
        "\\\\server\\share\\setup.exe",
        "https://example.com/a b",
        "https://example.com/\n",
        "",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        const auto opened = opener->open(text);
        ASSERT_FALSE(opened);
        EXPECT_FALSE(opened.error().empty());
    }
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(captured(), "");
}

// A scheme nobody handles fails with the system's own description.
TEST_F(SystemOpenerWine, ALinkNoProgramHandlesFailsWithTheSystemsText) {
    const auto opened = opener->open("qova-unhandled-scheme:anything");
    ASSERT_FALSE(opened);
    EXPECT_FALSE(opened.error().empty());
    std::printf("the system says: %s\n", opened.error().c_str());
}

}  // namespace
