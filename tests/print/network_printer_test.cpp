// The network printer connection against a printer on the loopback interface that takes
// the job, never accepts, stops reading, hangs up, or answers status requests as a
// printer in each state would. Both editions run these on their own connection code.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/register_commands.hpp"
#include "bridge/command_surface.hpp"
#include "loopback_printer.hpp"
#include "network_facts.hpp"
#include "platform/printer_ports.hpp"
#include "print/print_commands.hpp"
#include "recording_reply.hpp"
#include "status_printer_end.hpp"

namespace {

using namespace qova;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test_support::LoopbackPrinter;
using Mode = test_support::LoopbackPrinter::Mode;
using Family = test_support::LoopbackPrinter::Family;
using test_support::Reply;

// The values step by 7 modulo 256, so they run through all 256 before repeating: 3, 10, 17 and so
// on, with 255 at index 36 and 6 at index 37. A lost or swapped byte therefore shows up in the
// comparison.
print::Bytes pattern(std::size_t size) {
    print::Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

// Takes a steady clock start, so a change of the system time cannot distort a measured timeout.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The values are matched to the fields of PrinterConfig by position, so a change in the order of
// those fields must be followed here.
print::PrinterConfig network_printer(const std::string& target) {
    return {print::PrinterKind::Network, target, 80, 1, true, false, false, std::nullopt};
}

// Gives each test its own printer ports. Its send names no StatusCheck, so tests that depend on
// the check call print::send_to_printer themselves.
class NetworkPrinter : public ::testing::Test {
protected:
    std::unique_ptr<platform::PrinterPorts> ports = platform::make_printer_ports();
    Status send(const std::string& target, const print::Bytes& job) {
        return print::send_to_printer(*ports, network_printer(target), job);
    }
};

TEST_F(NetworkPrinter, BytesArriveExactlyOverIPv4AndIPv6WithOrWithoutAPort) {
    const auto job = pattern(300'000);
    LoopbackPrinter v4(Mode::Capture);
    ASSERT_TRUE(v4.bound());
    const auto sent = send(v4.address(), job);
    // Stops here on failure, since waiting for bytes that were never sent would tell nothing more.
    ASSERT_TRUE(sent.has_value()) << sent.error();
    EXPECT_TRUE(v4.received() == job);

    LoopbackPrinter v6(Mode::Capture, Family::V6);
    // A machine without IPv6 loopback cannot bind this one; that part is then passed over without
    // failing the test.
    if (v6.bound()) {
        const auto sent_v6 = send(v6.address(), job);
        ASSERT_TRUE(sent_v6.has_value()) << sent_v6.error();
        EXPECT_TRUE(v6.received() == job);
    }
    // Without a port the printer is reached on 9100 (when this machine has it free).
    LoopbackPrinter default_port(Mode::Capture, Family::V4, 9100);
    if (default_port.bound()) {
        const auto sent_default = send("127.0.0.1", job);
        ASSERT_TRUE(sent_default.has_value()) << sent_default.error();
        EXPECT_TRUE(default_port.received() == job);
    }
}

TEST_F(NetworkPrinter, AddressesThatCannotBeUsed) {
    // 99999 is above 65535, the highest port there is. The next case has the colon but no number,
    // which is an error too and does not fall back to the default port.
    EXPECT_EQ(send("127.0.0.1:99999", {1}).error(), "alamat printer tidak valid (127.0.0.1:99999): invalid port value");
    EXPECT_EQ(send("127.0.0.1:", {1}).error(), "alamat printer tidak valid (127.0.0.1:): invalid port value");
    // A bare IPv6 address gets no default port and does not resolve as one.
    EXPECT_EQ(send("::1", {1}).error().rfind("alamat printer tidak valid (::1): ", 0), 0u);
    // Names under .invalid are reserved and never resolve. Only the start of the message is
    // compared, because the reason after it depends on the system's resolver.
    EXPECT_EQ(send("printer.invalid:9100", {1}).error().rfind("alamat printer tidak valid (printer.invalid:9100): ", 0),
              0u);

    std::string refused;
    {
        // Borrowing the address of a printer that goes out of scope before the send gives a well
        // formed address where no printer is left.
        LoopbackPrinter closed(Mode::Capture);
        refused = closed.address();
    }
    EXPECT_EQ(send(refused, {1}).error(),
              "printer " + refused + " tidak menjawab: " + test_support::connection_refused_text());
}

TEST_F(NetworkPrinter, APrinterThatNeverAnswersTimesOutAfterFiveSeconds) {
    LoopbackPrinter silent(Mode::NeverAccept);
    ASSERT_TRUE(silent.bound());
    const auto start = Clock::now();
    const auto result = send(silent.address(), {1});
    const double elapsed = seconds_since(start);
    ASSERT_FALSE(result.has_value());
    // The text must be the one for a timeout; a refused connection would also fail, but at once
    // and with other words.
    EXPECT_EQ(result.error(),
              "printer " + silent.address() + " tidak menjawab: " + test_support::connection_timed_out_text());
    std::printf("connect to a full accept queue gave up after %.2f s\n", elapsed);
    // The lower bound leaves half a second of slack below five seconds, and the upper one leaves
    // room for a busy machine.
    EXPECT_GE(elapsed, 4.5);
    EXPECT_LT(elapsed, 15.0);
}

TEST_F(NetworkPrinter, APrinterThatStopsReadingTimesOutTheSend) {
    LoopbackPrinter stuck(Mode::NeverRead);
    const auto start = Clock::now();
    // The job has to be larger than what the system buffers on both ends. One that fitted would
    // count as sent even though the printer reads nothing.
    const auto result = send(stuck.address(), pattern(16 << 20));
    const double elapsed = seconds_since(start);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "gagal mengirim ke printer: printer tidak menerima data dalam 5 detik");
    std::printf("send to a printer that stopped reading gave up after %.2f s\n", elapsed);
}

TEST_F(NetworkPrinter, APrinterThatHangsUpMidJobFailsTheSendNotTheShell) {
    LoopbackPrinter flaky(Mode::CloseAfterFirstRead);
    // With 32 MiB to go, the sender is still writing when the printer closes after its first read.
    const auto result = send(flaky.address(), pattern(32 << 20));
    ASSERT_FALSE(result.has_value());
    // Only the prefix is fixed, as the system may report the broken connection in more than one
    // way.
    EXPECT_EQ(result.error().rfind("gagal mengirim ke printer: ", 0), 0u) << result.error();
    // Still here: a hang-up did not end the process (POSIX would have sent SIGPIPE).
}

TEST(PrinterHealthOverTheNetwork, OnlyClearFaultsHoldTheReceiptBack) {
    auto ports = platform::make_printer_ports();
    const auto job = pattern(300'000);
    for (const auto& c : test_support::HEALTH_CASES) {
        SCOPED_TRACE(static_cast<int>(c.reply));
        // A new printer for each case, so no state carries over from one reply to the next.
        LoopbackPrinter printer(c.reply);
        ASSERT_TRUE(printer.bound());
        const auto sent =
            print::send_to_printer(*ports, network_printer(printer.address()), job, print::StatusCheck::First);
        // The outcome of the send and what the printer's end saw are judged together, against the
        // same job.
        test_support::expect_health_case(c, sent, printer.status_end(), job);
    }
}

TEST(PrinterHealthOverTheNetwork, WhatTheCheckAddsForAPrinterThatNeverAnswers) {
    auto ports = platform::make_printer_ports();
    const auto job = print::drawer_job();
    // Index 0 collects the runs without the check and index 1 those with it.
    std::vector<double> ms[2];
    for (int run = 0; run < 5; ++run) {
        // Both kinds take turns within each run, so a slow spell on the machine affects them
        // alike.
        for (const auto check : {print::StatusCheck::Skip, print::StatusCheck::First}) {
            LoopbackPrinter printer(Reply::Never);
            ASSERT_TRUE(printer.bound());
            const auto start = Clock::now();
            // The job must go through with and without the check: a printer that stays silent
            // about its status is not treated as faulty. The times are only printed, with no limit
            // set on them.
            ASSERT_TRUE(print::send_to_printer(*ports, network_printer(printer.address()), job, check).has_value());
            ms[check == print::StatusCheck::First].push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    for (auto& samples : ms) std::sort(samples.begin(), samples.end());
    // With five sorted samples, index 2 is the median.
    std::printf("print to a printer that never answers its status, median of 5: %.1f ms unchecked, %.1f ms checked\n",
                ms[0][2], ms[1][2]);
}

// The printer commands as the shell wires them, on the shell's own runtime.
class PrinterCommands : public ::testing::Test {
protected:
    // The context passes ports and runtime as plain pointers to members of this fixture, so both
    // must outlive the commands. The data directory always fails, which makes a command that needs
    // one report that failure.
    PrinterCommands() : surface(runtime, authority()) {
        app::CommandContext context{[] { return Result<fs::path>(fail("no data directory in this test")); }};
        context.printers = ports.get();
        context.runtime = &runtime;
        app::register_commands(surface, context);
    }
    // Static, because it is called while the members are still being set up. The address granted
    // here must match the one in the Caller that request builds.
    static bridge::PermissionAuthority authority() {
        bridge::PermissionAuthority a;
        EXPECT_TRUE(a.add(bridge::grant_remote_commands(*url::parse("https://qovashop.id"))).has_value());
        return a;
    }
    // Hands over one command and returns the reply object for the test to wait on. Shared
    // ownership keeps it alive for an answer that comes late.
    std::shared_ptr<test_support::RecordingReply> request(const std::string& name, Json args) {
        auto reply = std::make_shared<test_support::RecordingReply>();
        surface.handle({name, std::move(args), bridge::Caller{"main", false, "https://qovashop.id"}, reply});
        return reply;
    }
    static Json drawer_at(const LoopbackPrinter& printer) {
        return {{"config", {{"kind", "network"}, {"target", printer.address()}, {"paperMm", 58}}}};
    }

    // Declaration order matters: members are destroyed in reverse, so the surface goes first, then
    // the runtime, and the ports they use last.
    std::unique_ptr<platform::PrinterPorts> ports = platform::make_printer_ports();
    Runtime runtime{2, 4};  // as the shell runs it
    bridge::CommandSurface surface;
};

TEST_F(PrinterCommands, PrintersThatNeverAnswerDoNotHoldUpTheNextCommands) {
    LoopbackPrinter off(Mode::NeverAccept);
    LoopbackPrinter also_off(Mode::NeverAccept);
    // The only one of the three that takes connections, so its drawer command can finish while the
    // other two are waiting.
    LoopbackPrinter on(Mode::Capture);
    // As many stalled commands as there are workers.
    auto stalled = request("open_drawer", drawer_at(off));
    auto also_stalled = request("open_drawer", drawer_at(also_off));
    auto drawer = request("open_drawer", drawer_at(on));
    auto list = request("printer_list", Json::object());

    const auto drawer_answers = drawer->wait_for(1, std::chrono::seconds(30));
    const auto list_answers = list->wait_for(1, std::chrono::seconds(30));
    // Counted straight after the quick answers arrive. Counting later could include stalled
    // commands that had timed out by then, and the check for zero would fail for no good reason.
    const std::size_t stalled_before = stalled->count() + also_stalled->count();
    ASSERT_EQ(drawer_answers.size(), 1u);
    EXPECT_TRUE(drawer_answers[0].has_value()) << drawer_answers[0].error();
    ASSERT_EQ(list_answers.size(), 1u);
    EXPECT_TRUE(list_answers[0].has_value() && list_answers[0]->contains("serial"));
    EXPECT_EQ(stalled_before, 0u) << "the stalled printers answered first";
    EXPECT_EQ(on.received(), print::drawer_job());

    // The stalled commands must still get their own answer, each naming its own printer. Waiting
    // for them here also lets them finish while the local printers exist.
    for (auto& [reply, printer] : {std::pair{stalled, &off}, std::pair{also_stalled, &also_off}}) {
        const auto answers = reply->wait_for(1, std::chrono::seconds(30));
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].error(),
                  "printer " + printer->address() + " tidak menjawab: " + test_support::connection_timed_out_text());
    }
}

}  // namespace
