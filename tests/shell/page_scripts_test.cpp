/*
 * Checks the text put into pages: the target origin without default port or trailing slash, and
 * the JSON object that the bridge script embeds and freezes.
 */
#include "shell/page_scripts.hpp"

#include <gtest/gtest.h>

#include "common/app_identity.hpp"

namespace {

using namespace qova;

TEST(PageScripts, TargetIsTheBareOrigin) {
    EXPECT_EQ(shell::target_text(*url::parse("https://qovashop.id")), "https://qovashop.id");
    EXPECT_EQ(shell::target_text(*url::parse("https://qovashop.id:443/")), "https://qovashop.id");
    EXPECT_EQ(shell::target_text(*url::parse("http://127.0.0.1:47810")), "http://127.0.0.1:47810");
}

TEST(PageScripts, DesktopObjectIsCompactWithSortedKeys) {
    const std::string arch(BUILD_ARCH);
    EXPECT_EQ(shell::desktop_object_json("https://qovashop.id"),
              R"({"arch":")" + arch + R"(","platform":")" + std::string(BUILD_PLATFORM) +
                  R"(","target":"https://qovashop.id","version":")" + std::string(APP_VERSION) + R"("})");
    const auto script = shell::bridge_script(shell::desktop_object_json("https://qovashop.id"));
    // The start of the object is enough here, since its full text was compared above.
    EXPECT_NE(script.find(R"(Object.freeze({"arch":")" + arch + '"'), std::string::npos);
    // A marker left behind would mean that the object was never filled in.
    EXPECT_EQ(script.find("__QOVA_DESKTOP_OBJECT__"), std::string::npos);
}

}  // namespace
