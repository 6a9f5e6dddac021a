// What a second launch and the running instance write to each other, across versions:
// two versions run side by side for a moment during an update.

#include "platform/shared/single_instance_exchange.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qova::platform;
using namespace qova::platform::instance_exchange;

TEST(SingleInstanceExchange, MessagesOfEveryVersionDecode) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> args;
        std::string token;
    };
    const Case cases[] = {
        {"an earlier version's launch", R"(["dovedod://auth?code=a","--x"])", {"dovedod://auth?code=a", "--x"}, ""},
        {"with the desktop's token", R"(["dovedod://a",{"activation_token":"id_TIME5"}])", {"dovedod://a"}, "id_TIME5"},
        {"a token that is not text", R"(["a",{"activation_token":5}])", {"a"}, ""},
        {"other members", R"(["a",7,null,{"other":"x"},"b"])", {"a", "b"}, ""},
        {"nothing", "[]", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto launch = decode_launch(c.text);
        ASSERT_TRUE(launch.has_value());
        EXPECT_EQ(launch->args, c.args);
        EXPECT_EQ(launch->activation_token, c.token);
    }
    for (const char* broken : {"", "{\"args\":[]}", "\"a\"", "[\"a\""}) {
        EXPECT_FALSE(decode_launch(broken).has_value()) << broken;
    }
}

TEST(SingleInstanceExchange, AnEarlierVersionReadsANewLaunchsArgumentsAsTheyAre) {
    const SecondLaunch launch{{"dovedod://auth?code=a&state=b", "\xC3\xA9"}, "id_TIME5"};
    const std::string text = encode_launch(launch);
    // What an earlier running instance takes from it: the array's strings, nothing else.
    std::vector<std::string> strings;
    for (const auto& member : qova::Json::parse(text)) {
        if (member.is_string()) strings.push_back(member.get<std::string>());
    }
    EXPECT_EQ(strings, launch.args);
    const auto decoded = decode_launch(text);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->args, launch.args);
    EXPECT_EQ(decoded->activation_token, launch.activation_token);
    EXPECT_EQ(encode_launch({{"a"}, ""}), R"(["a"])");
}

}  // namespace
