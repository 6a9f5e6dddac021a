/*
 * Sends named commands with JSON arguments through a CommandSurface and checks the answers,
 * refusals, threads and order that come back through Reply objects. Permission is checked before a
 * missing handler is reported, and arguments are decoded before a handler runs. Some commands are
 * answered before dispatch returns and others later from another thread, so tests wait for answers
 * through RecordingReply or AnswerLog. The fixture supplies the runtime, the grants and the basic
 * commands, and the tests register further handlers on its surface.
 */
#include "bridge/command_surface.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/register_commands.hpp"
#include "common/app_identity.hpp"
#include "common/diagnostic_log.hpp"
#include "common/file_text.hpp"
#include "fake_credential_store.hpp"
#include "recording_reply.hpp"
#include "temp_dir.hpp"

namespace {

using namespace qova;
using namespace qova::bridge;

using test_support::RecordingReply;

// Answers of several requests in the order they arrive, whichever thread gives them.
class AnswerLog {
public:
    struct Entry {
        std::string command;
        Result<Json> answer;
    };

    // Each request gets a reply that knows its command's name and writes to this one log. The
    // reply holds a reference to the log, so the log must outlive every request still unanswered.
    std::shared_ptr<Reply> reply_for(std::string command) {
        class Logged : public Reply {
        public:
            Logged(AnswerLog& log, std::string command) : m_log(log), m_command(std::move(command)) {}
            void send(Result<Json> answer) override {
                // Answers can come from several threads at once. The lock makes the order of the
                // entries the order of arrival, which the PIN test compares.
                std::lock_guard lock(m_log.m_mutex);
                m_log.m_entries.push_back({m_command, std::move(answer)});
                m_log.m_changed.notify_all();
            }

        private:
            AnswerLog& m_log;
            std::string m_command;
        };
        return std::make_shared<Logged>(*this, std::move(command));
    }
    std::vector<Entry> wait_for(std::size_t count) {
        std::unique_lock lock(m_mutex);
        // Gives up after ten seconds and returns whatever has arrived, so callers check the size
        // before they rely on it. The condition is tested first, so answers that came before the
        // call count too.
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_entries.size() >= count; });
        return m_entries;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Entry> m_entries;
};

// Its reads wait until the test lets them go, as a keyring read waits while the
// system's unlock prompt is open.
class PromptingStore : public pin::fakes::FakeCredentialStore {
public:
    platform::CredentialResult<std::vector<std::uint8_t>> read(std::string_view target) override {
        // Once unlocked, later reads pass straight through. The five-second limit keeps a test
        // that never unlocks from hanging.
        m_unlocked.wait_for(std::chrono::seconds(5));
        return FakeCredentialStore::read(target);
    }
    // May be called once per store: a promise throws when its value is set a second time.
    void unlock() { m_unlock.set_value(); }

private:
    std::promise<void> m_unlock;
    // Initialised from m_unlock, so it has to be declared after it. It is shared because more than
    // one read may wait on it.
    std::shared_future<void> m_unlocked = m_unlock.get_future().share();
};

class CommandSurfaceTest : public ::testing::Test {
protected:
    CommandSurfaceTest() : surface(runtime, authority()) {
        // The context holds nothing but a directory lookup that fails. Commands that need a
        // service, such as printer_list, therefore stay unregistered until a test supplies a
        // handler.
        app::register_commands(surface,
                               {[] { return Result<std::filesystem::path>(fail("no data directory in this test")); }});
    }

    // Static because it runs while the fixture's members are still being constructed, and it uses
    // none of them. Only this one origin is granted the remote commands.
    static PermissionAuthority authority() {
        PermissionAuthority a;
        EXPECT_TRUE(a.add(grant_remote_commands(*url::parse("https://qovashop.id"))).has_value());
        return a;
    }

    // Sends one request as a page at `origin` and blocks until it is answered, so commands that
    // answer at once and those that answer later can be tested the same way. When no answer comes,
    // the result is an error, which avoids calling front() on an empty list.
    Result<Json> call(const std::string& name, Json args, const std::string& origin = "https://qovashop.id") {
        auto reply = std::make_shared<RecordingReply>();
        surface.handle({name, std::move(args), Caller{"main", false, origin}, reply});
        auto answers = reply->wait_for(1);
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? fail("no answer") : answers.front();
    }

    // Declared before `surface`, which is constructed with it. Members are destroyed in reverse
    // order, so the surface goes first.
    Runtime runtime{2, 2};
    CommandSurface surface;
};

TEST_F(CommandSurfaceTest, AppInfoAnswersWithVersionPlatformAndArchInOrder) {
    const auto answer = call("app_info", Json::object());
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, (Json{{"version", APP_VERSION}, {"platform", BUILD_PLATFORM}, {"arch", BUILD_ARCH}}));
    // Sorted keys would begin with "arch", so this shows that the order of insertion is kept.
    EXPECT_EQ(answer->begin().key(), "version");
}

TEST_F(CommandSurfaceTest, RefusalsComeInTheOrderAclThenNotFound) {
    // app_info is registered, yet a page from another origin hears only about the ACL. A name in
    // the wrong case gets the same text, so "not found" is kept for commands that are granted but
    // have no handler.
    EXPECT_EQ(call("app_info", Json::object(), "https://evil.example").error(), "Command app_info not allowed by ACL");
    EXPECT_EQ(call("App_Info", Json::object()).error(), "Command App_Info not allowed by ACL");
    // Granted, but this build registered nothing for it.
    EXPECT_EQ(call("printer_list", Json::object()).error(), "Command printer_list not found");
}

struct ArgCase {
    const char* what;
    Json args;
    const char* error;
};

TEST_F(CommandSurfaceTest, BadArgumentsAreRefusedBeforeTheCommandRuns) {
    // Atomic because the handler may run on a worker while the test thread reads the count.
    std::atomic<int> runs = 0;
    surface.register_handler("print_raster", [&](const CommandCall&) -> Result<Json> {
        ++runs;
        return nullptr;
    });
    // Starts from valid settings and replaces or adds the given keys, so each row that uses it
    // breaks just one thing.
    const auto config = [](Json changes) {
        Json c = {{"kind", "network"}, {"target", "127.0.0.1"}, {"paperMm", 80}};
        c.update(changes);
        return c;
    };
    // Texts are compared whole. They name the argument at fault, and name a field inside `config`
    // only when it is missing. The numbers lie just outside or beyond their range: 300 and -1
    // against 0 to 255, and 4294967296, one more than a u32 can hold. In the first row `config` is
    // null, which is allowed, so the missing `png` is what gets reported.
    const ArgCase cases[] = {
        {"png missing", {{"config", nullptr}}, "invalid args `png` for command `print_raster`: missing field `png`"},
        {"png not text",
         {{"png", 5}},
         "invalid args `png` for command `print_raster`: invalid type: number 5, expected a string"},
        {"kind outside the three",
         {{"png", ""}, {"config", config({{"kind", "usb"}})}},
         "invalid args `config` for command `print_raster`: unknown variant `usb`, expected one of `network`, "
         "`system`, "
         "`serial`"},
        {"paperMm beyond u8",
         {{"png", ""}, {"config", config({{"paperMm", 300}})}},
         "invalid args `config` for command `print_raster`: invalid value: number 300, expected u8 from 0 to 255"},
        {"negative copies",
         {{"png", ""}, {"config", config({{"copies", -1}})}},
         "invalid args `config` for command `print_raster`: invalid value: number -1, expected u8 from 0 to 255"},
        {"baud beyond u32",
         {{"png", ""}, {"config", config({{"baud", 4294967296}})}},
         "invalid args `config` for command `print_raster`: invalid value: number 4294967296, expected u32 from 0 to "
         "4294967295"},
        {"cut as text",
         {{"png", ""}, {"config", config({{"cut", "ya"}})}},
         "invalid args `config` for command `print_raster`: invalid type: string \"ya\", expected a boolean"},
        {"target missing",
         {{"png", ""}, {"config", {{"kind", "serial"}, {"paperMm", 58}}}},
         "invalid args `config` for command `print_raster`: missing field `target`"},
        {"config not an object",
         {{"png", ""}, {"config", "printer"}},
         "invalid args `config` for command `print_raster`: invalid type: string \"printer\", expected struct "
         "PrinterConfig"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(call("print_raster", c.args).error(), c.error);
    }
    EXPECT_EQ(runs.load(), 0);

    // Extra keys are ignored; null, absent and full settings all decode.
    EXPECT_TRUE(call("print_raster", {{"png", ""}, {"extra", 1}}).has_value());
    EXPECT_TRUE(call("print_raster", {{"png", ""}, {"config", nullptr}}).has_value());
    EXPECT_TRUE(call("print_raster", {{"png", ""}, {"config", config({{"baud", nullptr}, {"x", 1}})}}).has_value());
    // Exactly the three accepted calls ran. Together with the 0 above, this shows that no refused
    // call reached the handler late.
    EXPECT_EQ(runs.load(), 3);
}

TEST_F(CommandSurfaceTest, HandlersSeeDecodedValues) {
    std::optional<print::PrinterConfig> seen;
    surface.register_handler("printer_config_set", [&](const CommandCall& call) -> Result<Json> {
        // Written by the handler and read by the test only after call() has received the answer,
        // so the two do not overlap.
        seen = call.args.printer_config("config");
        return nullptr;
    });
    ASSERT_TRUE(call("printer_config_set",
                     {{"config", {{"kind", "serial"}, {"target", " COM3 "}, {"paperMm", 58}, {"baud", 19200}}}})
                    .has_value());
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->kind, print::PrinterKind::Serial);
    // The spaces around the name survive: decoding does not trim the target.
    EXPECT_EQ(seen->target, " COM3 ");
    // The request left out `copies` and `cut`, so these are the decoder's defaults: one copy, with
    // cutting on.
    EXPECT_EQ(seen->copies, 1);
    EXPECT_TRUE(seen->cut);
    EXPECT_EQ(seen->baud, 19200u);
    // Writing the settings back fills in every default and keeps a fixed field order. openDrawer
    // and autoPrint appear as false although the request never mentioned them.
    EXPECT_EQ(print::printer_config_to_json(*seen).dump(),
              R"({"kind":"serial","target":" COM3 ","paperMm":58,"copies":1,"cut":true,"openDrawer":false,)"
              R"("autoPrint":false,"baud":19200})");
}

TEST_F(CommandSurfaceTest, AsyncCommandsAnswerLaterWhileSyncCommandsAnswerAtOnce) {
    std::promise<void> release;
    // Shared because the handler captures it by copy, and a plain future cannot be copied.
    auto released = release.get_future().share();
    surface.register_handler("update_check", [released](const CommandCall&) -> Result<Json> {
        released.wait();
        return Json{{"status", "latest"}};
    });

    auto slow = std::make_shared<RecordingReply>();
    CommandRequest request{"update_check", Json::object(), Caller{"main", true, ""}, slow};
    // The handler is blocked until `release` is set further down. If it ran on the calling thread,
    // the test would hang here.
    EXPECT_TRUE(surface.dispatch_command(request));
    // This does not depend on timing: the handler cannot have answered before it is released.
    EXPECT_EQ(slow->count(), 0u);

    // A sync command meanwhile is answered before dispatch returns.
    auto quick = std::make_shared<RecordingReply>();
    CommandRequest info{"app_info", Json::object(), Caller{"main", true, ""}, quick};
    EXPECT_TRUE(surface.dispatch_command(info));
    // Read without waiting on purpose, since the answer has to be there by the time dispatch
    // returns.
    EXPECT_EQ(quick->count(), 1u);
    EXPECT_EQ(slow->count(), 0u);

    release.set_value();
    const auto answers = slow->wait_for(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ((*answers[0])["status"], "latest");
}

TEST_F(CommandSurfaceTest, EveryRequestIsAnsweredExactlyOnceEvenWhenTheHandlerFails) {
    surface.register_handler("pin_secret", [](const CommandCall&) -> Result<Json> { return fail("tidak ditemukan"); });
    // Throws where the other two handlers return a failure. The exception must still become an
    // answer, with the internal error text in front of its message.
    surface.register_handler("printer_list",
                             [](const CommandCall&) -> Result<Json> { throw std::runtime_error("boom"); });
    surface.register_handler("open_drawer", [](const CommandCall&) -> Result<Json> { return fail("laci gagal"); });

    EXPECT_EQ(call("pin_secret", {{"email", "a@b.c"}}).error(), "tidak ditemukan");
    EXPECT_EQ(call("printer_list", Json::object()).error(), "terjadi kesalahan internal: boom");
    EXPECT_EQ(call("open_drawer", Json::object()).error(), "laci gagal");

    // Many async requests at once: one answer each, no more.
    std::vector<std::shared_ptr<RecordingReply>> replies;
    for (int i = 0; i < 50; ++i) {
        replies.push_back(std::make_shared<RecordingReply>());
        surface.handle({"open_drawer", Json::object(), Caller{"main", false, "https://qovashop.id"}, replies.back()});
    }
    for (auto& reply : replies) EXPECT_EQ(reply->wait_for(1).size(), 1u);
    // The loop above shows only that each request got at least one answer. Waiting for the workers
    // before counting again gives a surplus answer time to show up.
    runtime.workers().wait();
    for (auto& reply : replies) EXPECT_EQ(reply->count(), 1u);
}

TEST_F(CommandSurfaceTest, AFailedCommandLogsItsNameAndErrorButNoneOfItsArguments) {
    test_support::TempDir temp;
    const auto log = temp.path() / "qova-pos.log";
    open_log_file(log, "0.3.1");
    const std::string secret = "RAHASIA-7f3a9c";
    const Json account = {{"email", "kasir@toko.id"}, {"name", "Kasir"}, {"picture", nullptr}};
    surface.register_handler("pin_save", [](const CommandCall&) -> Result<Json> { return fail("keyring terkunci"); });
    surface.register_handler("open_drawer", [](const CommandCall&) -> Result<Json> { return fail("laci gagal"); });
    surface.register_handler("pin_secret", [](const CommandCall&) -> Result<Json> { return Json(nullptr); });

    EXPECT_EQ(call("pin_save", {{"account", account}, {"deviceSecret", secret}}).error(), "keyring terkunci");
    EXPECT_EQ(call("open_drawer", Json::object()).error(), "laci gagal");
    // The decoder's refusal quotes the value it refused; the page still gets that text.
    EXPECT_NE(call("pin_save", {{"account", account}, {"deviceSecret", 918273645}}).error().find("918273645"),
              std::string::npos);
    EXPECT_TRUE(call("pin_secret", {{"email", "kasir@toko.id"}}).has_value());
    // The file is read back just below, so the lines logged so far have to reach it first.
    flush_log_file(std::chrono::seconds(10));

    // An unreadable file becomes empty text, which the first search then reports as missing lines.
    const auto text = read_file_text(log).value_or("");
    // The match runs from the end of the bracketed prefix to the line break, so anything added
    // after the error text would make it fail.
    EXPECT_NE(text.find("] perintah pin_save gagal: keyring terkunci\n"), std::string::npos) << text;
    EXPECT_NE(text.find("] perintah open_drawer gagal: laci gagal\n"), std::string::npos) << text;
    EXPECT_NE(text.find("] perintah pin_save gagal: argumen tidak valid (isinya tidak dicatat)\n"), std::string::npos)
        << text;
    // pin_secret is in this list because it succeeded: a command that works leaves not even its
    // name in the log. The other three are argument values, the first cut to a prefix so that part
    // of the secret would be found too.
    for (const char* never : {"RAHASIA", "918273645", "kasir@toko.id", "pin_secret"}) {
        EXPECT_EQ(text.find(never), std::string::npos) << never << " in " << text;
    }
}

TEST_F(CommandSurfaceTest, ADeferredCommandAnswersOnceFromAnotherThread) {
    std::promise<void> both_given;
    surface.register_deferred_handler("update_check", [&both_given](const CommandCall&, Answer answer) {
        // The thread takes its own copy of `answer`, since the handler returns before either
        // answer is given. It refers to `both_given` in the test's frame, so the test must not end
        // before that is set.
        std::thread([answer, &both_given] {
            answer(Json{{"status", "latest"}});
            answer(Json{{"status", "busy"}});  // a second answer is dropped
            both_given.set_value();
        }).detach();
    });
    auto reply = std::make_shared<RecordingReply>();
    surface.handle({"update_check", Json::object(), Caller{"main", true, ""}, reply});
    const auto answers = reply->wait_for(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ((*answers[0])["status"], "latest");
    // Until the second answer has been tried, a count of 1 would prove nothing.
    both_given.get_future().wait();
    EXPECT_EQ(reply->count(), 1u);

    // This handler throws before using its Answer. The surface has to answer in its place, as it
    // does for ordinary handlers.
    surface.register_deferred_handler("printer_list",
                                      [](const CommandCall&, Answer) { throw std::runtime_error("rusak"); });
    EXPECT_EQ(call("printer_list", Json::object()).error(), "terjadi kesalahan internal: rusak");
}

TEST_F(CommandSurfaceTest, PinCommandsWaitForTheKeyringOffTheUiThreadAndAnswerInTheOrderSent) {
    test_support::TempDir data;
    PromptingStore store;
    // Registers the commands again, now with a data directory, the prompting store and the
    // runtime, so the PIN commands work.
    app::register_commands(surface, {data.resolver(), nullptr, nullptr, nullptr, &store, nullptr, &runtime});
    AnswerLog log;
    const auto send = [&](const std::string& name, Json args) {
        surface.handle({name, std::move(args), Caller{"main", false, "https://qovashop.id"}, log.reply_for(name)});
    };
    const std::string secret(43, 's');
    // The same address is spelled three ways in these requests. The expected answers hold only if
    // saving, reading and forgetting treat upper and lower case alike.
    send("pin_save", {{"account", {{"email", "Sari@Toko.id"}, {"name", "Sari"}}}, {"deviceSecret", secret}});
    send("pin_secret", {{"email", "sari@toko.id"}});  // the unlock prompt is open
    send("pin_forget", {{"email", "SARI@toko.id"}});
    send("pin_accounts", Json::object());
    send("pin_secret", {{"email", "sari@toko.id"}});
    // Every request above was handed over without waiting, and the window still answers.
    send("app_info", Json::object());
    // The first pin_secret is held in the store's read, and the PIN commands after it wait their
    // turn. Only pin_save, sent before it, and app_info, which does not queue with them, can have
    // answered.
    auto answers = log.wait_for(2);
    ASSERT_EQ(answers.size(), 2u);
    for (const auto& entry : answers) EXPECT_TRUE(entry.command == "pin_save" || entry.command == "app_info");

    store.unlock();
    answers = log.wait_for(6);
    ASSERT_EQ(answers.size(), 6u);
    // app_info may arrive before or after pin_save, so it is taken out before the order is
    // compared.
    std::erase_if(answers, [](const AnswerLog::Entry& entry) { return entry.command == "app_info"; });
    std::vector<std::string> seen;
    for (const auto& [command, answer] : answers) {
        // Turns each answer into one line of text, so a single comparison covers both the order
        // and the content.
        seen.push_back(command + " " + (answer ? answer->dump() : "error: " + answer.error()));
    }
    // The order decides the content: the first pin_secret still finds the secret, while the second
    // follows pin_forget and gets the not-found text. Had pin_forget overtaken the first read,
    // that would have failed as well.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "pin_save null",
                        "pin_secret \"" + secret + "\"",
                        "pin_forget null",
                        "pin_accounts []",
                        "pin_secret error: PIN untuk akun ini tidak ditemukan di komputer ini. Masuk dengan Google.",
                    }));
}

// A system that cannot say which printers it has: the printer menu gets two empty
// lists, not an error it cannot act on.
class BrokenPrinterPorts final : public platform::PrinterPorts {
public:
    // Chooses which of the two lists throws. The other returns one entry, so the test can tell
    // whether a working half is emptied along with the failing one.
    explicit BrokenPrinterPorts(bool spooler_fails) : m_spooler_fails(spooler_fails) {}
    tl::expected<platform::QueueFacts, platform::PrinterError> spooler_queue(std::string_view) override {
        // The queue and sending methods are here to complete the interface and simply return
        // errors; the test asks only for the printer list.
        return platform::printer_error(platform::PrinterErrorKind::NotFound);
    }
    platform::SpoolerJobResult submit_to_spooler(std::string_view, std::span<const std::uint8_t>) override {
        return platform::printer_error(platform::PrinterErrorKind::Refused);
    }
    platform::PrinterSendResult send_to_serial(std::string_view, std::optional<std::uint32_t>,
                                               std::span<const std::uint8_t>, const platform::BeforeJob&) override {
        return platform::printer_error(platform::PrinterErrorKind::OpenFailed);
    }
    platform::PrinterSendResult send_to_network(const platform::NetworkAddress&, std::span<const std::uint8_t>,
                                                const platform::BeforeJob&) override {
        return platform::printer_error(platform::PrinterErrorKind::NotAnswering);
    }
    std::vector<std::string> spooler_printers() override {
        if (m_spooler_fails) throw std::runtime_error("cupsd tidak ada");
        return {"Kasir"};
    }
    std::vector<std::string> serial_ports() override {
        if (!m_spooler_fails) {
            // A different exception type from the spooler's, so the command is tried with more
            // than one kind of failure.
            throw std::filesystem::filesystem_error("directory iterator", std::make_error_code(std::errc::io_error));
        }
        return {"/dev/ttyS0"};
    }

private:
    bool m_spooler_fails;
};

TEST_F(CommandSurfaceTest, PrinterListIsTwoEmptyListsWhenTheSystemFails) {
    for (const bool spooler_fails : {true, false}) {
        SCOPED_TRACE(spooler_fails ? "spooler fails" : "port list fails");
        BrokenPrinterPorts ports(spooler_fails);
        app::CommandContext context{[] { return Result<std::filesystem::path>(fail("no data directory")); }};
        context.printers = &ports;
        context.runtime = &runtime;
        // `ports` lives for one pass of the loop only. Registering again points printer_list at
        // the new object, and call() waits for the answer before the object goes away.
        app::register_commands(surface, context);
        const auto answer = call("printer_list", Json::object());
        ASSERT_TRUE(answer.has_value()) << answer.error();
        // In the first pass the serial list had "/dev/ttyS0" to offer and in the second the
        // spooler had "Kasir". One failure empties both lists, and the command still succeeds.
        EXPECT_EQ(answer->dump(), R"({"system":[],"serial":[]})");
    }
}

}  // namespace
