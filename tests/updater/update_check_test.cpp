/*
 * Runs the updater's whole check, from manifest through prompt and download to install, against
 * in-memory fakes for the network, the dialogs and the self-installer. The fixture publishes a
 * signed 0.4.0 offer to an installed 0.3.1; tests alter the offer, the scripted answer or the
 * installer's result, then compare the returned JSON with what the fakes recorded. Those records
 * belong to the fixture and pile up across checks within one test, while the fixture's check()
 * builds a new updater for each call. The tests for overlapping and scheduled checks keep one
 * updater instead and follow its progress on other threads through atomic counters.
 */
#include "updater/update_check.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

#include "minisign_fixture.hpp"

namespace {

using namespace qova;
using namespace qova::updater;
using platform::DialogAnswer;

class FakeHttp : public platform::HttpClient {
public:
    // Records the request before looking it up, so a URL that nobody serves is counted too. Such a
    // URL fails with the text that the tests expect for a missing file.
    Result<std::vector<std::uint8_t>> get(std::string_view url) override {
        requested.emplace_back(url);
        ++requests;
        const auto it = responses.find(std::string(url));
        if (it == responses.end()) return fail("HTTP status 404");
        return it->second;
    }
    // Notes the limits for a test to compare but does not enforce them. It goes through get(), so
    // a download also appears in the list of requested URLs; a list that holds only the manifest
    // proves that nothing was downloaded.
    Result<std::vector<std::uint8_t>> download(std::string_view url, std::chrono::seconds idle,
                                               std::size_t max_bytes) override {
        download_limits = {idle, max_bytes};
        return get(url);
    }
    void serve(const std::string& url, const std::string& body) {
        responses[url] = std::vector<std::uint8_t>(body.begin(), body.end());
    }
    std::map<std::string, Result<std::vector<std::uint8_t>>> responses;
    std::vector<std::string> requested;
    std::atomic<int> requests = 0;  // read by the test while a check runs elsewhere
    // Empty until the first download, then the limits of the latest one.
    std::optional<std::pair<std::chrono::seconds, std::size_t>> download_limits;
};

struct Shown {
    std::string title;
    std::string message;
    std::string first;
    // Empty for a dialog that has a single button.
    std::optional<std::string> second;
};

class ScriptedDialogs : public platform::MessageDialogs {
public:
    // The order matters to the test with two threads: the dialog is recorded first, then the
    // counter rises, and only then does the call block. A thread that has seen the counter rise
    // can therefore read the record while this call still waits.
    DialogAnswer ask(const std::string& title, const std::string& message, const std::string& first,
                     const std::optional<std::string>& second) override {
        shown.push_back({title, message, first, second});
        ++count;
        if (hold) hold->wait();
        // The scripted answer applies only where there is a choice; a dialog with one button
        // returns that button.
        return second ? answer : DialogAnswer::FirstButton;
    }
    std::vector<Shown> shown;
    DialogAnswer answer = DialogAnswer::FirstButton;
    // While set, every dialog blocks until the future is ready. When empty, dialogs answer at
    // once.
    std::optional<std::shared_future<void>> hold;
    std::atomic<int> count = 0;
};

class RecordingInstaller : public platform::SelfInstaller {
public:
    // Keeps the bytes even when the scripted result is a failure, so an empty record means that
    // the updater never got as far as installing.
    tl::expected<void, platform::InstallError> install(std::span<const std::uint8_t> program) override {
        installed.assign(program.begin(), program.end());
        return result;
    }
    void restart() override { ++restarts; }
    std::string installed;
    // Default-constructed, this is success; a test assigns an error to make the install fail.
    tl::expected<void, platform::InstallError> result;
    int restarts = 0;
};

class UpdateCheck : public ::testing::Test {
protected:
    // The trusted comment names the same version and platform as the manifest. The updater
    // compares them, so a test that changes one side alone gets a refusal.
    UpdateCheck() {
        program = "#!/bin/sh\necho qova 0.4.0\n";
        publish(keys.sign(program, false, "QOVA POS 0.4.0 linux-x86_64"));
        http.serve("https://assets.test/qova-pos-0.4.0", program);
    }
    // Replaces the manifest served so far. Dumping the signature as JSON quotes it and escapes its
    // line breaks, without which the manifest would not parse. The spaces around the notes are
    // deliberate: the prompt is expected to show them trimmed.
    void publish(const std::string& signature) {
        http.serve("https://assets.test/pos-desktop/latest.json",
                   R"({"version": "0.4.0", "notes": "  Struk lebih cepat.  ",
                       "platforms": {"linux-x86_64": {"url": "https://assets.test/qova-pos-0.4.0",
                                                      "signature": )" +
                       Json(signature).dump() + "}}}");
    }
    // The override is a callback into the fixture, so it gives the value that override_url has
    // when it is called, not the one it had when the updater was built.
    Updater updater() {
        UpdaterConfig config{"https://assets.test/pos-desktop/latest.json",
                             "https://qovashop.id/pos/unduh",
                             {"linux-x86_64"},
                             keys.public_key(),
                             "0.3.1",
                             [this] { return override_url; }};
        return Updater(config, http, dialogs, installer);
    }
    Json check(bool manual = true) {
        auto u = updater();
        return u.check_for_update(manual);
    }

    test_support::TempDir temp;
    // Declared after the temporary directory because the keys are created from its path; members
    // are initialised in order of declaration.
    test_support::MinisignKeys keys{temp.path(), "maker"};
    std::string program;
    FakeHttp http;
    ScriptedDialogs dialogs;
    RecordingInstaller installer;
    // Empty means the configured endpoint. An empty string is still an override, and the check
    // then fails on it as a relative URL.
    std::optional<std::string> override_url;
};

TEST_F(UpdateCheck, ThePromptDefaultsToLaterAndNamesBothVersions) {
    // The scripted answer starts as the first button, which is "Nanti", so this check postpones
    // without any setup.
    EXPECT_EQ(check(), (Json{{"status", "postponed"}, {"version", "0.4.0"}}));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Pembaruan QOVA POS");
    EXPECT_EQ(dialogs.shown[0].message,
              "QOVA POS versi 0.4.0 sudah tersedia (terpasang: 0.3.1).\n\nYang baru:\nStruk lebih cepat.\n\nPerbarui "
              "sekarang? Aplikasi ditutup lalu dibuka lagi, keranjang tetap tersimpan.");
    EXPECT_EQ(dialogs.shown[0].first, "Nanti");
    EXPECT_EQ(dialogs.shown[0].second, "Perbarui sekarang");
    EXPECT_EQ(http.requested.size(), 1u);  // nothing downloaded
    dialogs.answer = DialogAnswer::NoAnswer;
    EXPECT_EQ(check()["status"], "postponed");
}

TEST_F(UpdateCheck, OnlyTheUpdateNowButtonInstalls) {
    // Esc, Alt+F4 and the close box are how a cashier clears a pop-up mid-sale.
    for (const auto answer : {DialogAnswer::Dismissed, DialogAnswer::FirstButton, DialogAnswer::NoAnswer}) {
        dialogs.answer = answer;
        EXPECT_EQ(check(), (Json{{"status", "postponed"}, {"version", "0.4.0"}}));
    }
    // One manifest request for each of the three answers and no request for the program.
    EXPECT_EQ(http.requested, std::vector<std::string>(3, "https://assets.test/pos-desktop/latest.json"));
    EXPECT_TRUE(installer.installed.empty());
    EXPECT_EQ(installer.restarts, 0);
}

TEST_F(UpdateCheck, UpdateNowDownloadsVerifiesAndInstalls) {
    dialogs.answer = DialogAnswer::SecondButton;  // "Perbarui sekarang"
    check();
    EXPECT_EQ(installer.installed, program);
    EXPECT_EQ(installer.restarts, 1);
    // The release comes as a download that only a 30 s silence ends, never a whole-
    // request time-out, and no larger than 512 MiB.
    ASSERT_TRUE(http.download_limits);
    EXPECT_EQ(http.download_limits->first, std::chrono::seconds(30));
    EXPECT_EQ(http.download_limits->second, std::size_t{512} << 20);
}

// The signed bytes are those the server delivers, so the key is the only thing wrong. This
// manifest also has its url and signature at the top level instead of under a platform.
TEST_F(UpdateCheck, ASignatureFromAnotherKeyIsNeverInstalled) {
    test_support::MinisignKeys stranger{temp.path(), "stranger"};
    http.serve("https://assets.test/pos-desktop/latest.json",
               R"({"version": "0.4.0", "url": "https://assets.test/qova-pos-0.4.0", "signature": )" +
                   Json(stranger.sign(program)).dump() + "}");
    dialogs.answer = DialogAnswer::SecondButton;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(check(), (Json{{"status", "error"}, {"message", "the signature was made with another key"}}));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "pembaruan: the signature was made with another key\n");
    EXPECT_TRUE(installer.installed.empty());
    // The first dialog is the prompt and the second the failure: the signature is checked only
    // after the cashier has agreed and the program has been downloaded.
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].title, "Pembaruan gagal");
    EXPECT_EQ(dialogs.shown[1].message,
              "Pembaruan tidak bisa dipasang: the signature was made with another key\n\nUnduh installer terbaru di "
              "https://qovashop.id/pos/unduh");
}

// The signature itself verifies here. The refusal comes from comparing the release named in the
// trusted comment with the one the manifest offers.
TEST_F(UpdateCheck, AReleaseSignedAsAnotherVersionIsNeverInstalled) {
    // The maker's own signature on the maker's own 0.2.0, offered as 0.4.0.
    publish(keys.sign(program, false, "QOVA POS 0.2.0 linux-x86_64"));
    dialogs.answer = DialogAnswer::SecondButton;
    const std::string reason = "berkas yang diunduh bukan rilis QOVA POS 0.4.0 untuk linux-x86_64";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(check(), (Json{{"status", "error"}, {"message", reason}}));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "pembaruan: " + reason + "\n");
    EXPECT_TRUE(installer.installed.empty());
    EXPECT_EQ(installer.restarts, 0);
    EXPECT_EQ(dialogs.shown.back().message, "Pembaruan tidak bisa dipasang: " + reason +
                                                "\n\nUnduh installer terbaru di https://qovashop.id/pos/unduh");
}

TEST_F(UpdateCheck, DownloadAndInstallFailuresShowTheFailedDialog) {
    dialogs.answer = DialogAnswer::SecondButton;
    // The manifest is still served, so the prompt appears and only the download that follows it
    // fails.
    http.responses.erase("https://assets.test/qova-pos-0.4.0");
    EXPECT_EQ(check()["message"], "HTTP status 404");
    EXPECT_EQ(dialogs.shown.back().title, "Pembaruan gagal");

    http.serve("https://assets.test/qova-pos-0.4.0", program);
    // The failed step decides the message: a failed replacement passes the system's reason on as
    // it is, while a failed start puts "gagal menjalankan versi baru" before it.
    installer.result = tl::unexpected(platform::InstallError{platform::InstallStep::Replace, "Permission denied"});
    EXPECT_EQ(check()["message"], "Permission denied");
    installer.result = tl::unexpected(platform::InstallError{platform::InstallStep::Start, "Exec format error"});
    EXPECT_EQ(check()["message"], "gagal menjalankan versi baru: Exec format error");
}

struct CheckErrorCase {
    const char* what;
    std::optional<std::string> override_url;
    const char* message;
};

// Runs as a manual check, so even a check asked for by hand stays silent on failure; the reason
// goes to the returned JSON and to stderr. A refused URL is reported as it is, while a failed
// fetch or an unreadable manifest gets the "tidak bisa memeriksa pembaruan" prefix.
TEST_F(UpdateCheck, CheckFailuresShowNoDialog) {
    const CheckErrorCase cases[] = {
        {"http endpoint", "http://assets.test/pos-desktop/latest.json",
         "URL scheme is not allowed: only https update endpoints"},
        {"empty override", "", "relative URL without a base"},
        {"missing manifest", "https://assets.test/nothing.json", "tidak bisa memeriksa pembaruan: HTTP status 404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        override_url = c.override_url;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(check(), (Json{{"status", "error"}, {"message", c.message}}));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string("pembaruan: ") + c.message + "\n");
    }
    EXPECT_TRUE(dialogs.shown.empty());

    // A manifest that arrives but cannot be read: the reader's detail is passed on.
    const auto& offer = *http.responses.at("https://assets.test/pos-desktop/latest.json");
    // The second entry is the fixture's valid offer with three bytes put in front, so nothing but
    // the byte order mark can cause its refusal.
    const std::pair<std::string, const char*> unreadable[] = {
        {R"({"version": "0.4.0", "pub_date": "kemarin", "url": "u", "signature": "s"})",
         "invalid \"pub_date\" in the manifest"},
        {"\xEF\xBB\xBF" + std::string(offer.begin(), offer.end()),
         "the manifest is not valid JSON: a byte order mark before the JSON text"},
        {R"({"version": "0.3.0", "url": "u", "signature": "s", "version": "0.4.0"})",
         "the manifest is not valid JSON: duplicate key \"version\""},
    };
    override_url = "https://assets.test/bad.json";
    for (const auto& [manifest, detail] : unreadable) {
        SCOPED_TRACE(detail);
        http.serve(*override_url, manifest);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(check()["message"], std::string("tidak bisa memeriksa pembaruan: ") + detail);
        ::testing::internal::GetCapturedStderr();
    }
    EXPECT_TRUE(dialogs.shown.empty());
}

// The two checks differ only in the manual flag, and the single dialog recorded after both belongs
// to the second.
TEST_F(UpdateCheck, LatestShowsADialogOnlyWhenAskedByHand) {
    http.serve("https://assets.test/pos-desktop/latest.json",
               R"({"version": "0.3.1", "notes": "   ", "url": "u", "signature": "s"})");
    EXPECT_EQ(check(false), (Json{{"status", "latest"}}));
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(check(true), (Json{{"status", "latest"}}));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "QOVA POS");
    EXPECT_EQ(dialogs.shown[0].message, "QOVA POS sudah versi terbaru (0.3.1).");
    EXPECT_FALSE(dialogs.shown[0].second.has_value());
}

TEST_F(UpdateCheck, WhitespaceNotesLeaveOutTheWhatsNewPart) {
    http.serve("https://assets.test/pos-desktop/latest.json",
               R"({"version": "0.4.0", "notes": " \n\t ", "url": "u", "signature": "s"})");
    check();
    // at() throws if no prompt was shown, so the test cannot pass just because there was no
    // message to search.
    EXPECT_EQ(dialogs.shown.at(0).message.find("Yang baru"), std::string::npos);
}

// Holds the first check at its prompt on another thread while a second one is tried on the same
// updater.
TEST_F(UpdateCheck, OnlyOneCheckRunsAtATime) {
    std::promise<void> release;
    dialogs.hold = release.get_future().share();
    auto u = updater();
    auto first = std::async(std::launch::async, [&] { return u.check_for_update(true); });
    while (dialogs.count == 0) std::this_thread::yield();  // the first is at its prompt
    // The second call returns at once instead of queueing. EXPECT matters here: an ASSERT that
    // failed would leave the test early, and the destructor of the async future would wait for a
    // prompt that is never released.
    EXPECT_EQ(u.check_for_update(false), (Json{{"status", "busy"}}));
    EXPECT_EQ(dialogs.shown.size(), 1u);
    // Has to come before get(), which would otherwise wait forever for the held dialog.
    release.set_value();
    EXPECT_EQ(first.get()["status"], "postponed");
    dialogs.hold.reset();
    EXPECT_EQ(u.check_for_update(true)["status"], "postponed");  // the flag was cleared
}

TEST_F(UpdateCheck, TheScheduleChecksAfterTheDelayAndAgainAfterEachCheck) {
    http.serve("https://assets.test/pos-desktop/latest.json", R"({"version": "0.3.1", "url": "u", "signature": "s"})");
    // Declared outside the block so that it outlives the schedule and the runtime that use it.
    auto u = updater();
    {
        Runtime runtime(1, 1);
        UpdateSchedule schedule(runtime, u, std::chrono::milliseconds(50), std::chrono::milliseconds(50));
        schedule.start();
        // 20 ms is well inside the 50 ms delay, so no request may have been made yet. The loop
        // below then waits for three requests: the first check and two repeats.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(http.requests, 0);
        while (http.requests < 3) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The list of dialogs is a plain vector without a lock, so it is read only after the
        // block, when the workers have been stopped and the schedule and runtime destroyed.
        runtime.workers().stop();
    }
    EXPECT_TRUE(dialogs.shown.empty());  // scheduled checks of the latest version are silent
}

}  // namespace
