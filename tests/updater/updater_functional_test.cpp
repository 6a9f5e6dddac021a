// The updater against real parts: a loopback HTTPS server with the test build's own
// certificate authority, the libcurl client, and the real self-replacement of a
// program in a temporary directory.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "minisign_fixture.hpp"
#include "platform/updater_test_root.hpp"
#include "updater/update_check.hpp"

// Handed to posix_spawn so that the server process inherits the test's environment.
extern char** environ;

namespace {

using namespace qova;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A missing file reads as an empty string, so the comparisons with expected contents fail instead
// of throwing.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the Python server as a child process for the lifetime of the object.
class HttpsServer {
public:
    // Blocks until the server has printed its port, so URLs can be built as soon as the
    // constructor returns. If no number arrives, the port stays 0, which the first test checks
    // for.
    explicit HttpsServer(const fs::path& root) {
        int out[2];
        ::pipe(out);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child, the pipe's write end becomes standard output, so the server only has to
        // print its port.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // These named strings keep the pointers in argv valid until posix_spawn has returned.
        const std::string script = QOVA_TEST_SOURCE_DIR "/https_server.py";
        const std::string dir = root.string();
        const std::string cert = QOVA_TEST_KEYS_DIR "/server.crt";
        const std::string key = QOVA_TEST_KEYS_DIR "/server.key";
        char* argv[] = {const_cast<char*>("/usr/bin/python3"), const_cast<char*>(script.c_str()),
                        const_cast<char*>(dir.c_str()),        const_cast<char*>(cert.c_str()),
                        const_cast<char*>(key.c_str()),        nullptr};
        ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The parent has closed its own copy of the write end by now. With that copy open, a
        // server that died without printing would never cause an end of file, and the read below
        // would hang.
        FILE* port_line = ::fdopen(out[0], "r");
        if (std::fscanf(port_line, "%d", &port) != 1) port = 0;
        // Closes the descriptor under the stream as well, so out[0] needs no close of its own.
        std::fclose(port_line);
    }
    // Waiting after the signal reaps the child, so no server is still running when the fixture
    // goes on to remove the temporary directory.
    ~HttpsServer() {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    // The path must begin with a slash, as it directly follows the port.
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port) + path; }
    int port = 0;

private:
    pid_t m_pid = 0;
};

// Agrees to every prompt, so each check goes on to download and install unless something fails.
// The last title then tells whether the failure dialog was shown.
class ScriptedDialogs : public platform::MessageDialogs {
public:
    platform::DialogAnswer ask(const std::string& title, const std::string&, const std::string&,
                               const std::optional<std::string>&) override {
        titles.push_back(title);
        return platform::DialogAnswer::SecondButton;  // "Perbarui sekarang"
    }
    std::vector<std::string> titles;
};

class UpdaterAgainstRealParts : public ::testing::Test {
protected:
    // Members are initialised before this body runs, so the server has already been started with
    // the path of www when the directory is created here. The file that the new program touches
    // lies outside the install directory, so it does not disturb the tests that count what is left
    // there.
    UpdaterAgainstRealParts() {
        fs::create_directories(www);
        fs::create_directories(installed_dir);
        std::ofstream(program_path) << "#!/bin/sh\necho old\n";
        // Sets the execute bit, which later tests expect to find on the program that is put back.
        fs::permissions(program_path, fs::perms::owner_all);
        // A new program confirms that it runs by removing the update's marker beside it.
        new_program = "#!/bin/sh\nrm -f \"$(dirname \"$0\")/qova-pos.update-pending\"\ntouch \"" +
                      (temp.path() / "new-version-ran").string() + "\"\nsleep 1\n";
        std::ofstream(www / "qova-pos-0.9.0", std::ios::binary) << new_program;
    }

    // Overwrites the previous manifest. The temporary stream closes at the end of the statement,
    // so the file is complete before a check fetches it.
    void publish(const std::string& program_url, const std::string& signature) {
        std::ofstream(www / "latest.json")
            << Json{{"version", "0.9.0"},
                    {"notes", "Versi uji"},
                    {"pub_date", "2026-12-14T08:00:00+07:00"},
                    {"platforms", {{"linux-x86_64", {{"url", program_url}, {"signature", signature}}}}}}
                   .dump();
    }

    // Signs with the private half of the key pair whose public half check() gives to the updater,
    // so a refusal in these tests is never due to a foreign key.
    static std::string sign(const std::string& program, const std::string& trusted_comment) {
        return test_support::sign_file(QOVA_TEST_KEYS_DIR "/release.key", program, trusted_comment);
    }

    // Builds a new updater for each call, but the dialogs, the installer and their records are
    // shared by all checks of a test.
    Json check(const std::string& manifest_url) {
        updater::UpdaterConfig config{manifest_url,     "https://qovashop.id/pos/unduh",
                                      {"linux-x86_64"}, read(QOVA_TEST_KEYS_DIR "/release.pub"),
                                      "0.3.1",          nullptr};
        updater::Updater updater(config, *http, dialogs, *installer);
        return updater.check_for_update(true);
    }

    // The order of these members matters: the paths derive from temp, the server needs www, and
    // the installer needs program_path. Destruction runs in reverse, so the server stops before
    // its directory goes.
    test_support::TempDir temp;
    fs::path www = temp.path() / "www";
    fs::path installed_dir = temp.path() / "opt";
    fs::path program_path = installed_dir / "qova-pos";
    std::string new_program;
    HttpsServer server{www};
    // Trusts the test certificate authority that vouches for the loopback server; the default
    // client refuses the same server.
    std::unique_ptr<platform::HttpClient> http =
        platform::make_http_client_with_test_root(30, QOVA_TEST_KEYS_DIR "/ca.crt");
    ScriptedDialogs dialogs;
    int ended = 0;
    std::vector<bool> started;  // what each start told the running instance
    // What became of the new program, and whether the old one was put back.
    std::vector<std::pair<platform::NewProgramFate, bool>> fates;
    // The callbacks record what the installer does. The first must call start and hand its result
    // back, because the installer acts on it; the second only counts, so the test process survives
    // being told to end.
    std::unique_ptr<platform::SelfInstaller> installer = platform::make_self_installer(
        program_path.string(), {},
        [this](const std::function<Status()>& start) {
            auto result = start();
            started.push_back(result.has_value());
            return result;
        },
        [this] { ++ended; },
        [this](platform::NewProgramFate fate, bool restored) { fates.emplace_back(fate, restored); });
};

// Reads a time written by date as seconds with a fraction; gives 0 if the file is missing or holds
// no number.
double seconds_in(const fs::path& path) {
    std::ifstream in(path);
    double seconds = 0;
    in >> seconds;
    return seconds;
}

// Polls every 50 ms, at most 200 times, so it gives up after about 10 s. The last look decides, so
// a file that appears during the final sleep still counts.
bool wait_for_file(const fs::path& path) {
    for (int i = 0; i < 200 && !fs::exists(path); ++i) std::this_thread::sleep_for(50ms);
    return fs::exists(path);
}

TEST_F(UpdaterAgainstRealParts, ASignedReleaseReplacesTheProgramAndStartsIt) {
    ASSERT_NE(server.port, 0);
    publish(server.url("/qova-pos-0.9.0"), sign(new_program, "QOVA POS 0.9.0 linux-x86_64"));
    check(server.url("/latest.json"));
    EXPECT_EQ(read(program_path), new_program);
    // Here ending the process returns, so the restart fallback runs as well.
    EXPECT_GE(ended, 1);
    ASSERT_FALSE(started.empty());
    // Only the first start is checked, since the restart fallback may add another.
    EXPECT_TRUE(started.front());
    // The new program removes the marker before it touches this file, so once the file is there
    // the marker is gone and the directory can be counted.
    EXPECT_TRUE(wait_for_file(temp.path() / "new-version-ran"));
    EXPECT_EQ(std::distance(fs::directory_iterator(installed_dir), fs::directory_iterator()), 1);  // no leftovers
    EXPECT_EQ(fates,
              (std::vector<std::pair<platform::NewProgramFate, bool>>{{platform::NewProgramFate::Confirmed, false}}));
}

TEST_F(UpdaterAgainstRealParts, ANewProgramThatEndsAtOnceIsReplacedByTheOldOne) {
    // The first time each program ran (here ending the process returns, so the restart
    // fallback starts the program once more).
    const auto clock = [](const fs::path& file) {
        return "[ -e \"" + file.string() + "\" ] || date +%s.%N > \"" + file.string() + "\"\n";
    };
    const std::string old_program = "#!/bin/sh\n" + clock(temp.path() / "old-came-back");
    // Truncating keeps the file's permissions, so the execute bit set by the fixture stays.
    std::ofstream(program_path, std::ios::trunc) << old_program;
    // Exits without removing the marker, so the update is never confirmed and the installer has to
    // bring the old program back.
    const std::string dying = "#!/bin/sh\n" + clock(temp.path() / "new-ended") + "exit 3\n";
    std::ofstream(www / "qova-pos-0.9.0", std::ios::binary) << dying;
    publish(server.url("/qova-pos-0.9.0"), sign(dying, "QOVA POS 0.9.0 linux-x86_64"));
    check(server.url("/latest.json"));

    EXPECT_EQ(read(program_path), old_program);
    EXPECT_EQ(fs::status(program_path).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    // Both times must have been written before their difference is printed below.
    ASSERT_TRUE(wait_for_file(temp.path() / "old-came-back"));
    EXPECT_EQ(fates, (std::vector<std::pair<platform::NewProgramFate, bool>>{{platform::NewProgramFate::Ended, true}}));
    EXPECT_GE(ended, 1);
    // Neither the marker nor the second name of the old program is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(installed_dir), fs::directory_iterator()), 1);
    std::printf("the old program came back %.2f s after the new one ended\n",
                seconds_in(temp.path() / "old-came-back") - seconds_in(temp.path() / "new-ended"));
}

// The release at the pace of a weak mobile signal, and one whose server stops sending.
// The server's pattern: byte i is i * 7 % 251.
TEST_F(UpdaterAgainstRealParts, ASlowDownloadCompletesForAsLongAsBytesKeepComing) {
    const auto begun = std::chrono::steady_clock::now();
    // 3,000,000 bytes at 50,000 a second take 60 s, twice the 30 s limit. The download completes
    // only if that limit counts silence and not the whole transfer.
    const auto body = http->download(server.url("/slow/3000000/50000"), 30s, std::size_t{512} << 20);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begun;
    ASSERT_TRUE(body.has_value()) << body.error();
    ASSERT_EQ(body->size(), 3000000u);
    // Samples every 4099th byte, 732 in all. Since 4099 is not a multiple of 251, the samples fall
    // on different places in the pattern; byte 4099, for example, must be 28693 % 251 = 79.
    for (std::size_t i = 0; i < body->size(); i += 4099) ASSERT_EQ((*body)[i], i * 7 % 251) << i;
    std::printf("3 MB at 50 KB/s downloaded in %.1f s\n", took.count());
}

// A body beyond the download's limit is refused, however it comes.
TEST_F(UpdaterAgainstRealParts, ADownloadStopsAtItsLimit) {
    // The limit is 1 << 17 = 131072 bytes, less than half of the 300,000 that are sent. The high
    // rate keeps the silence limit out of play.
    const auto body = http->download(server.url("/slow/300000/3000000"), 30s, 1U << 17);
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error(), "response larger than 131072 bytes");
}

TEST_F(UpdaterAgainstRealParts, ADownloadThatStallsFailsAfterThirtySecondsWithoutAByte) {
    // 200 kB over 4 s, then 35 s of nothing, then the rest: a client that waits longer
    // than 30 s gets the whole file, one that counts from the start gives up too early.
    const auto begun = std::chrono::steady_clock::now();
    const auto body = http->download(server.url("/stall/3000000/200000/50000/35"), 30s, std::size_t{512} << 20);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begun;
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error(), "no data received for 30 seconds");
    // 4 s of data and 30 s of silence make about 34 s; the bound leaves half a second for timing.
    // Counting from the start would end near 30 s and fail here.
    EXPECT_GE(took.count(), 33.5);
    std::printf("the stalled download failed after %.1f s\n", took.count());
}

TEST_F(UpdaterAgainstRealParts, ATamperedReleaseLeavesTheProgramUntouched) {
    publish(server.url("/qova-pos-0.9.0"), sign(new_program, "QOVA POS 0.9.0 linux-x86_64"));
    // Appended after signing, so the signature covers the file without this line.
    std::ofstream(www / "qova-pos-0.9.0", std::ios::app) << "# one more line\n";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(check(server.url("/latest.json"))["message"], "signature verification failed");
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(read(program_path), "#!/bin/sh\necho old\n");
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(dialogs.titles.back(), "Pembaruan gagal");
}

// Each file is signed with the right key over exactly the bytes served, so the signature verifies
// and only the trusted comment can give the file away. The runs of zero bytes are built as
// separate strings because a literal appended as a C string would end at its first nul.
TEST_F(UpdaterAgainstRealParts, TheMakersOwnSignatureOnAnotherReleaseIsRefused) {
    // The header of a 64-bit aarch64 executable (e_machine 183) is all the kernel reads
    // to refuse it on x86-64.
    const std::string aarch64_program = std::string(1, '\x7f') + "ELF\x02\x01\x01" + std::string(9, '\0') + "\x02" +
                                        std::string(1, '\0') + "\xb7" + std::string(101, '\0');
    struct Attack {
        const char* what;
        std::string program;
        std::string trusted_comment;
    };
    const Attack attacks[] = {
        {"an old release offered as 0.9.0", "#!/bin/sh\necho qova 0.2.0\n", "QOVA POS 0.2.0 linux-x86_64"},
        {"the release for another platform", aarch64_program, "QOVA POS 0.9.0 linux-aarch64"},
        {"a file signed without naming a release", new_program, "timestamp:1765432100\tfile:qova-pos\thashed"},
    };
    for (const auto& attack : attacks) {
        SCOPED_TRACE(attack.what);
        // Opening for output truncates, so each case replaces the file of the one before.
        std::ofstream(www / "qova-pos-0.9.0", std::ios::binary) << attack.program;
        publish(server.url("/qova-pos-0.9.0"), sign(attack.program, attack.trusted_comment));
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(check(server.url("/latest.json"))["message"],
                  "berkas yang diunduh bukan rilis QOVA POS 0.9.0 untuk linux-x86_64");
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(read(program_path), "#!/bin/sh\necho old\n");
        EXPECT_EQ(std::distance(fs::directory_iterator(installed_dir), fs::directory_iterator()), 1);
        EXPECT_EQ(ended, 0);
    }
}

TEST_F(UpdaterAgainstRealParts, AReleaseThatCannotStartPutsTheOldProgramBack) {
    // Signed as the offered release, but the kernel will not run it.
    const std::string not_a_program = "QOVA POS 0.9.0\n";
    std::ofstream(www / "qova-pos-0.9.0", std::ios::binary) << not_a_program;
    publish(server.url("/qova-pos-0.9.0"), sign(not_a_program, "QOVA POS 0.9.0 linux-x86_64"));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(check(server.url("/latest.json"))["message"], "gagal menjalankan versi baru: Exec format error");
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(read(program_path), "#!/bin/sh\necho old\n");
    EXPECT_EQ(fs::status(program_path).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_EQ(std::distance(fs::directory_iterator(installed_dir), fs::directory_iterator()), 1);
    // Exactly one start was tried and it failed; the restart fallback did not run.
    EXPECT_EQ(started, std::vector<bool>{false});  // the running instance stays
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(dialogs.titles.back(), "Pembaruan gagal");
}

TEST_F(UpdaterAgainstRealParts, ServerAndTransportFailures) {
    // The manifest is good but its program URL answers 500, so the failure comes after the prompt
    // and shows the dialog. The missing manifest further down fails before any prompt, hence its
    // different message.
    publish(server.url("/status/500"), sign(new_program, "QOVA POS 0.9.0 linux-x86_64"));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(check(server.url("/latest.json"))["message"], "HTTP status 500");
    EXPECT_EQ(dialogs.titles.back(), "Pembaruan gagal");
    EXPECT_EQ(check(server.url("/tidak-ada.json"))["message"], "tidak bisa memeriksa pembaruan: HTTP status 404");
    // Plain http is refused before anything is sent.
    EXPECT_EQ(check("http://127.0.0.1:" + std::to_string(server.port) + "/latest.json")["message"],
              "URL scheme is not allowed: only https update endpoints");
    // A certificate the build does not trust.
    auto system_trust = platform::make_http_client(30);
    // The fixture's own client fetches this same URL, so the trusted root is what makes the
    // difference. Only the failure is checked, not its text.
    const auto untrusted = system_trust->get(server.url("/latest.json"));
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(untrusted.has_value());
    EXPECT_EQ(read(program_path), "#!/bin/sh\necho old\n");
}

}  // namespace
