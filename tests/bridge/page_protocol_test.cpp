/*
 * Checks the text protocol between a page and the native side, first piece by piece and then end
 * to end. Decoding, encoding and script building are tested by calling one function and comparing
 * its text or fields. The last test passes whole request texts to a command surface with a
 * permission grant and two handlers. Its replies go through a mutex-guarded collector and are
 * sorted before comparison, so the test does not depend on their order of arrival.
 */
#include "bridge/page_protocol.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace qova;
using namespace qova::bridge;

struct DecodeCase {
    const char* text;
    const char* command;  // nullptr: refused as "permintaan tidak valid"
    const char* args;
};

TEST(PageProtocol, DecodesTheEnvelopeAndRefusesAnythingElse) {
    const DecodeCase cases[] = {
        {R"({"id":1,"command":"app_info","args":{}})", "app_info", "{}"},
        {R"({"id":7,"command":"print_raster","args":{"png":"AA=="}})", "print_raster", R"({"png":"AA=="})"},
        {R"({"id":2,"command":"app_info"})", "app_info", "{}"},
        {R"({"id":2.5,"command":"x","args":[1]})", "x", "[1]"},
        {R"({"command":"app_info","args":{}})", nullptr, nullptr},
        {R"({"id":"1","command":"app_info"})", nullptr, nullptr},
        {R"({"id":1,"command":5})", nullptr, nullptr},
        {R"([1,"app_info",{}])", nullptr, nullptr},
        {R"({"id":1,"command":"app_info")", nullptr, nullptr},
        {"", nullptr, nullptr},
        {"\xff\xfe", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const auto decoded = decode_page_request(c.text);
        // A null command selects the refusal branch. The continue matters: args is null in those
        // rows too and must not reach the string comparison below.
        if (!c.command) {
            ASSERT_FALSE(decoded.has_value()) << c.text;
            EXPECT_EQ(decoded.error(), "permintaan tidak valid");
            continue;
        }
        ASSERT_TRUE(decoded.has_value()) << c.text;
        EXPECT_EQ(decoded->command, c.command);
        // Compared as dumped text, so a request without args has to come out as "{}", while an
        // array such as [1] passes through unchanged.
        EXPECT_EQ(decoded->args.dump(), c.args);
    }
}

TEST(PageProtocol, ReplyCarriesTheRequestIdAndSurvivesInvalidUtf8) {
    EXPECT_EQ(encode_page_reply(3, Json(nullptr)), R"({"id":3,"ok":true,"value":null})");
    EXPECT_EQ(encode_page_reply(4, Result<Json>(fail("Command x not found"))),
              R"({"id":4,"ok":false,"error":"Command x not found"})");
    // The lone byte 0xFF is not valid UTF-8, and nlohmann's dump throws on such input by default.
    // The reply must carry U+FFFD (EF BF BD) in its place.
    EXPECT_EQ(encode_page_reply(5, Result<Json>(fail("port \xff"))),
              "{\"id\":5,\"ok\":false,\"error\":\"port \xEF\xBF\xBD\"}");
}

TEST(PageProtocol, ScriptHasTheTransportAndTheRefusalTextInPlace) {
    const auto script = page_api_script("function post(text) { sendIt(text); }");
    EXPECT_NE(script.find("function post(text) { sendIt(text); }"), std::string::npos);
    EXPECT_NE(script.find(R"(reject("argumen perintah tidak dapat dikirim"))"), std::string::npos);
    // Holds when the first "__QOVA_" in the script begins "__QOVA_IPC__", or when neither occurs.
    // A different name with that prefix standing earlier makes the positions differ.
    EXPECT_EQ(script.find("__QOVA_"), script.find("__QOVA_IPC__"));
}

// Waits for the reply texts a page would get.
class ReplyTexts {
public:
    // The returned function captures this, so the collector has to outlive every reply.
    std::function<void(std::string)> sink() {
        return [this](std::string text) {
            std::lock_guard lock(m_mutex);
            m_texts.push_back(std::move(text));
            m_changed.notify_all();
        };
    }
    std::vector<std::string> wait_for(std::size_t count) {
        std::unique_lock lock(m_mutex);
        // The predicate is tested before sleeping, so replies that came earlier are not missed.
        // After ten seconds the texts so far are returned, and the caller's comparison fails
        // instead of hanging.
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_texts.size() >= count; });
        return m_texts;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_texts;
};

TEST(PageProtocol, EveryRequestTextIsAnsweredOnceWithItsId) {
    Runtime runtime(1, 1);
    PermissionAuthority authority;
    ASSERT_TRUE(authority.add(grant_remote_commands(*url::parse("https://qovashop.id"))).has_value());
    // The authority is moved into the surface, so the grant has to be added before this line.
    CommandSurface surface(runtime, std::move(authority));
    surface.register_handler("app_info", [](const CommandCall&) -> Result<Json> { return Json{{"name", "x"}}; });
    surface.register_handler("printer_list", [](const CommandCall&) -> Result<Json> { return Json::array(); });

    ReplyTexts replies;
    const Caller main{"main", false, "https://qovashop.id"};
    handle_page_request(surface, main, R"({"id":1,"command":"app_info","args":{}})", replies.sink());
    handle_page_request(surface, main, R"({"id":2,"command":"printer_list"})", replies.sink());
    handle_page_request(surface, Caller{"main", false, "https://evil.example"},
                        R"({"id":3,"command":"app_info","args":{}})", replies.sink());
    handle_page_request(surface, main, "not json", replies.sink());
    // Args of the wrong shape for a command still pass the envelope check, and this handler
    // ignores its call, so id 5 succeeds.
    handle_page_request(surface, main, R"({"id":5,"command":"app_info","args":[]})", replies.sink());

    auto texts = replies.wait_for(5);
    // Text order puts the digits before the "n" of null, so the reply without a readable id comes
    // last.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{
                         R"({"id":1,"ok":true,"value":{"name":"x"}})",
                         R"({"id":2,"ok":true,"value":[]})",
                         R"({"id":3,"ok":false,"error":"Command app_info not allowed by ACL"})",
                         R"({"id":5,"ok":true,"value":{"name":"x"}})",
                         R"({"id":null,"ok":false,"error":"permintaan tidak valid"})",
                     }));
}

}  // namespace
