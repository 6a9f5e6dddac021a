/*
 * Tests the status check made before a receipt is sent, from single answer bytes up to the report
 * text. ScriptedPrinter answers status questions from a table and notes which were asked.
 * AnsweringPorts wraps it as a set of ports, runs the before-job callback on the serial and
 * network paths and stores the bytes only if that callback allows the job. The memory of printers
 * that stay silent lives in PrintSession, so tests of the pause keep one session across many sends
 * and move its clock by hand.
 */
#include "print/printer_health.hpp"

#include <gtest/gtest.h>

#include <map>

#include "print/messages.hpp"
#include "print/print_commands.hpp"
#include "print/status_report.hpp"

namespace {

using namespace qova;
using namespace qova::print;

// Only bits 1 and 4 are set, the two that are fixed at one in a status answer. With no other bit
// set the byte reports no trouble, whichever question it answers.
constexpr std::uint8_t READY = 0x12;

// A printer that answers DLE EOT n from a table; n missing from it: no answer.
class ScriptedPrinter final : public platform::PrinterQuery {
public:
    explicit ScriptedPrinter(std::map<std::uint8_t, std::uint8_t> answers) : m_answers(std::move(answers)) {}
    // The checks are EXPECT and not ASSERT because ASSERT returns without a value, which a
    // function with a result does not allow.
    std::optional<std::uint8_t> ask(std::span<const std::uint8_t> request, std::chrono::milliseconds wait) override {
        EXPECT_EQ(wait, STATUS_WAIT);
        EXPECT_EQ(request.size(), 3u);
        EXPECT_TRUE(request[0] == 0x10 && request[1] == 0x04);
        // Noted before the lookup, so a question that gets no answer still counts as asked.
        asked.push_back(request[2]);
        const auto it = m_answers.find(request[2]);
        if (it == m_answers.end()) return std::nullopt;
        return it->second;
    }
    std::vector<std::uint8_t> asked;

private:
    std::map<std::uint8_t, std::uint8_t> m_answers;
};

TEST(PrinterHealth, StatusBytesHaveTheirFixedBits) {
    // In short, value & 0x93 must equal 0x12. For 0x7E that gives 0x12, so it passes although its
    // other bits are set, while 0x92 keeps bit 7 and fails.
    for (const std::uint8_t valid : {0x12, 0x16, 0x1A, 0x1E, 0x32, 0x72, 0x7E}) EXPECT_TRUE(is_status_byte(valid));
    // Bit 0 or 7 set, bit 1 or 4 clear: printable text, auto status back, noise.
    for (const int other : {0x00, 0xFF, 0x13, 0x92, 0x10, 0x02, int{'O'}, int{'K'}, 0x14}) {
        EXPECT_FALSE(is_status_byte(static_cast<std::uint8_t>(other))) << other;
    }
}

TEST(PrinterHealth, FaultsFromTheAnswers) {
    // asked lists the questions expected in order, including the one whose missing or invalid
    // answer ended the asking.
    struct Case {
        const char* name;
        std::map<std::uint8_t, std::uint8_t> answers;
        std::optional<PrinterFault> fault;
        std::vector<std::uint8_t> asked;
        bool near_end = false;
    };
    const std::vector<std::uint8_t> all = {1, 2, 3, 4};
    // Each value is 0x12 plus the bits that report something. For n=1, 0x1A adds 0x08, off-line.
    // For n=2, 0x16 adds 0x04 for the cover, 0x32 adds 0x20 for paper end, and 0x36 has both. For
    // n=4, 0x1E adds 0x0C, paper near its end, and 0x72 adds 0x60, paper out. The paper sensor
    // needs both bits of its pair, so 0x32 for n=4 is no fault.
    const std::vector<Case> cases = {
        {"ready", {{1, READY}, {2, READY}, {3, READY}, {4, READY}}, std::nullopt, all},
        {"paper near its end prints", {{1, READY}, {2, READY}, {3, READY}, {4, 0x1E}}, std::nullopt, all, true},
        {"paper out", {{1, 0x1A}, {2, 0x32}, {3, READY}, {4, 0x72}}, PrinterFault::PaperOut, all},
        {"paper end seen by the sensor only",
         {{1, READY}, {2, READY}, {3, READY}, {4, 0x72}},
         PrinterFault::PaperOut,
         all},
        {"one paper-end bit is no clear fault", {{1, READY}, {2, READY}, {3, READY}, {4, 0x32}}, std::nullopt, all},
        {"cover open, also off-line", {{1, 0x1A}, {2, 0x16}, {3, READY}, {4, READY}}, PrinterFault::CoverOpen, all},
        {"cover open beats paper out", {{1, 0x1A}, {2, 0x36}, {3, READY}, {4, 0x72}}, PrinterFault::CoverOpen, all},
        {"off-line, cause unknown", {{1, 0x1A}, {2, READY}, {3, READY}, {4, READY}}, PrinterFault::Offline, all},
        // A late answer could pass for the next question's: asking stops at the first gap.
        {"off-line, later questions unanswered", {{1, 0x1A}}, PrinterFault::Offline, {1, 2}},
        {"cutter jammed", {{1, 0x1A}, {2, 0x52}, {3, 0x1A}, {4, READY}}, PrinterFault::CutterJammed, all},
        {"unrecoverable error", {{1, 0x1A}, {2, 0x52}, {3, 0x32}, {4, READY}}, PrinterFault::Error, all},
        {"head too hot", {{1, 0x1A}, {2, READY}, {3, 0x52}, {4, READY}}, PrinterFault::Error, all},
        {"garbage for a later question ends the asking",
         {{1, READY}, {2, 0xFF}, {3, 0x1A}, {4, 0x72}},
         std::nullopt,
         {1, 2}},
        // One wait only for a printer that cannot answer.
        {"silent", {}, std::nullopt, {1}},
        {"garbage first", {{1, 0xFF}, {2, 0x16}, {3, 0x32}, {4, 0x72}}, std::nullopt, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new printer for each case, so asked starts empty.
        ScriptedPrinter printer(c.answers);
        const auto status = ask_printer_status(printer);
        EXPECT_EQ(printer_fault(status), c.fault);
        EXPECT_EQ(printer.asked, c.asked);
        EXPECT_EQ(paper_near_end(status), c.near_end);
    }
}

// A spooler job printed at once.
class PrintedJob final : public platform::SpoolerJob {
public:
    // Done at the first look, so the follow-up of a spooler job ends without waiting.
    tl::expected<platform::JobFacts, platform::PrinterError> facts() override {
        return platform::JobFacts{platform::JobPhase::Done, {}, {}};
    }
    bool cancel() override { return false; }
};

// Ports whose serial and network printers answer from a table; records what was sent.
class AnsweringPorts final : public platform::PrinterPorts {
public:
    explicit AnsweringPorts(std::map<std::uint8_t, std::uint8_t> answers) : printer(std::move(answers)) {}
    tl::expected<platform::QueueFacts, platform::PrinterError> spooler_queue(std::string_view) override {
        return platform::QueueFacts{};
    }
    platform::SpoolerJobResult submit_to_spooler(std::string_view, std::span<const std::uint8_t> bytes) override {
        // The empty callback makes take() skip the question, as the spooler path offers no way to
        // ask the printer.
        if (auto taken = take(bytes, {}); !taken) return tl::unexpected(taken.error());
        return std::make_unique<PrintedJob>();
    }
    platform::PrinterSendResult send_to_serial(std::string_view, std::optional<std::uint32_t>,
                                               std::span<const std::uint8_t> bytes,
                                               const platform::BeforeJob& before_job) override {
        return take(bytes, before_job);
    }
    platform::PrinterSendResult send_to_network(const platform::NetworkAddress&, std::span<const std::uint8_t> bytes,
                                                const platform::BeforeJob& before_job) override {
        return take(bytes, before_job);
    }
    std::vector<std::string> spooler_printers() override { return {}; }
    std::vector<std::string> serial_ports() override { return {}; }

    ScriptedPrinter printer;
    // Stays empty until a job is really taken, which tells a job held back from one that was sent.
    std::optional<Bytes> sent;

private:
    platform::PrinterSendResult take(std::span<const std::uint8_t> bytes, const platform::BeforeJob& before_job) {
        // The callback asks the printer through the same connection object and returns false to
        // hold the job back. Nothing is stored then, so sent still shows that no byte went out.
        if (before_job && !before_job(printer)) return platform::printer_error(platform::PrinterErrorKind::HeldBack);
        sent = Bytes(bytes.begin(), bytes.end());
        return {};
    }
};

TEST(PrinterHealth, OnlyReceiptsToSerialAndNetworkPrintersAreCheckedAndHeldBack) {
    const Bytes job = {0x1B, 0x40, 0x0A};
    const std::map<std::uint8_t, std::uint8_t> cover_open = {{1, 0x1A}, {2, 0x16}, {3, READY}, {4, READY}};
    for (const auto kind : {PrinterKind::Serial, PrinterKind::Network}) {
        AnsweringPorts ports(cover_open);
        const PrinterConfig config{kind, "127.0.0.1", 80, 1, true, false, false, std::nullopt};
        // Off-line and cover open are both reported, and the text names the cover because that is
        // what the cashier can act on.
        EXPECT_EQ(send_to_printer(ports, config, job, StatusCheck::First).error(),
                  "Tutup printer terbuka. Tutup rapat, lalu cetak ulang.");
        EXPECT_FALSE(ports.sent.has_value());

        AnsweringPorts unchecked(cover_open);
        // The same printer with the same open cover takes the job, since Skip means no question is
        // asked at all.
        ASSERT_TRUE(send_to_printer(unchecked, config, job, StatusCheck::Skip).has_value());
        EXPECT_TRUE(unchecked.printer.asked.empty());
        EXPECT_EQ(unchecked.sent, job);
    }
    AnsweringPorts spooler(cover_open);
    const PrinterConfig system{PrinterKind::System, "Kasir", 80, 1, true, false, false, std::nullopt};
    // StatusCheck::First has no effect for a system printer: the job goes through and the table is
    // never consulted.
    ASSERT_TRUE(send_to_printer(spooler, system, job, StatusCheck::First).has_value());
    EXPECT_TRUE(spooler.printer.asked.empty());

    // The drawer opens whatever the paper: change is given when the roll has run out too.
    const auto drawer = prepare_open_drawer(system, [] { return Result<std::filesystem::path>(fail("-")); });
    // The resolver given above fails, yet the job is prepared, because settings passed in make the
    // stored ones unnecessary.
    EXPECT_EQ(drawer->check, StatusCheck::Skip);
}

// A printer that never answers the status question costs every receipt the whole wait,
// until it has been silent for three receipts in a row; then it is left unasked for ten
// minutes. Per printer, and only as long as its settings stay the same.
TEST(PrinterHealth, APrinterSilentThreeReceiptsInARowIsNotAskedForTenMinutes) {
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    // The session reads now by reference, so adding to it moves the session's time. The wait
    // function does nothing, which keeps the test from sleeping.
    PrintSession session([&now] { return now; }, [](std::chrono::milliseconds) {});
    const Bytes receipt = {0x1B, 0x40, 0x0A};
    const std::map<std::uint8_t, std::uint8_t> silent;
    const std::map<std::uint8_t, std::uint8_t> ready = {{1, READY}, {2, READY}, {3, READY}, {4, READY}};
    // Sends one receipt through new ports and returns whether the printer was asked. Only the
    // session carries over between calls. The receipt must arrive in either case, as silence is no
    // reason to hold it back.
    const auto print = [&](PrinterKind kind, const std::string& target,
                           const std::map<std::uint8_t, std::uint8_t>& answers,
                           std::optional<std::uint32_t> baud = std::nullopt) {
        AnsweringPorts ports(answers);
        const PrinterJob job{PrinterConfig{kind, target, 80, 1, true, false, false, baud}, receipt, StatusCheck::First};
        EXPECT_TRUE(send_job(ports, job, session).has_value());
        EXPECT_EQ(ports.sent, receipt);
        return !ports.printer.asked.empty();
    };
    const std::string port = "/dev/ttyUSB0";
    for (int receipt_number = 1; receipt_number <= 3; ++receipt_number) {
        EXPECT_TRUE(print(PrinterKind::Serial, port, silent)) << receipt_number;
    }
    // Three silent receipts have been counted, so the fourth goes out without a question.
    EXPECT_FALSE(print(PrinterKind::Serial, port, silent));
    // Another printer, the same target under another kind, another baud rate: asked.
    EXPECT_TRUE(print(PrinterKind::Serial, "/dev/ttyUSB1", silent));
    // The kind is part of what identifies a printer, so the same target text starts a count of its
    // own.
    EXPECT_TRUE(print(PrinterKind::Network, port, silent));
    now += std::chrono::minutes(9);
    // Nine minutes into the pause it still holds. One more minute makes exactly ten, and that is
    // enough to be asked again.
    EXPECT_FALSE(print(PrinterKind::Serial, port, silent));
    now += std::chrono::minutes(1);
    // After the pause it is asked again; still silent, it is left alone again at once.
    EXPECT_TRUE(print(PrinterKind::Serial, port, silent));
    // The earlier count was kept over the pause, so a single further silence starts the next one
    // instead of three.
    EXPECT_FALSE(print(PrinterKind::Serial, port, silent));
    // Needed because the silence just seen started a new pause. Without this step the ready
    // printer would not be asked and its answer could not clear the count.
    now += std::chrono::minutes(10);
    // One answer forgets the silence: three more silent receipts are asked before the pause.
    EXPECT_TRUE(print(PrinterKind::Serial, port, ready));
    for (int receipt_number = 1; receipt_number <= 3; ++receipt_number) {
        EXPECT_TRUE(print(PrinterKind::Serial, port, silent)) << receipt_number;
    }
    EXPECT_FALSE(print(PrinterKind::Serial, port, silent));
    // The pause belongs to the settings without a baud rate; 19200 makes it a different entry that
    // has not been silent yet.
    EXPECT_TRUE(print(PrinterKind::Serial, port, silent, 19200));
    // A new session (the program started again) asks at once.
    PrintSession restarted([&now] { return now; }, [](std::chrono::milliseconds) {});
    // The count is held in memory by the session and not stored, so the pause of the first session
    // means nothing to this one.
    EXPECT_TRUE(restarted.silent.should_ask(
        PrinterConfig{PrinterKind::Serial, port, 80, 1, true, false, false, std::nullopt}, now));
}

TEST(PrinterHealth, FaultTextsTellTheCashierWhatToDo) {
    EXPECT_EQ(messages::printer_fault_text(PrinterFault::PaperOut),
              "Kertas printer habis. Pasang gulungan kertas baru, lalu cetak ulang.");
    EXPECT_EQ(messages::printer_fault_text(PrinterFault::Offline),
              "Printer sedang tidak siap (off-line). Periksa printer, lalu cetak ulang.");
}

TEST(StatusReport, VerdictThenEachAnswer) {
    // The four fields are the answers to n=1 to 4 in that order, and the last line of the report
    // prints them again in hexadecimal.
    PrinterStatusBytes paper_out{0x1A, 0x32, READY, 0x72};
    EXPECT_EQ(status_report(paper_out),
              "TIDAK SIAP: Kertas printer habis. Pasang gulungan kertas baru, lalu cetak ulang.\n"
              "  Printer:          off-line\n"
              "  Tutup:            tertutup\n"
              "  Kertas:           habis\n"
              "  Pemotong kertas:  baik\n"
              "  Kesalahan lain:   tidak ada\n"
              "  Jawaban (n=1..4): 1A 32 12 72\n");
    // The missing third answer leaves the cutter unknown rather than good. Paper near its end,
    // 0x1E, is shown in its own line but the verdict remains ready.
    PrinterStatusBytes near_end{READY, READY, std::nullopt, 0x1E};
    const auto report = status_report(near_end);
    EXPECT_EQ(report.rfind("SIAP mencetak.\n", 0), 0u) << report;
    EXPECT_NE(report.find("Kertas:           hampir habis\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Pemotong kertas:  tidak diketahui\n"), std::string::npos) << report;
    // With no answer at all the report claims neither ready nor not ready.
    EXPECT_EQ(status_report({}).rfind("Printer tidak menjawab", 0), 0u);
    // Every line from its own bits, not from the one fault the verdict names.
    const auto cover_and_paper = status_report({0x1A, 0x76, READY, 0x72});
    // 0x76 is 0x12 plus 0x04 for the cover, 0x20 for paper end and 0x40 for an error. The verdict
    // names only the cover, which ranks first, while the lines below it show the other two.
    EXPECT_EQ(cover_and_paper.rfind("TIDAK SIAP: Tutup printer terbuka.", 0), 0u) << cover_and_paper;
    EXPECT_NE(cover_and_paper.find("Kertas:           habis\n"), std::string::npos) << cover_and_paper;
    EXPECT_NE(cover_and_paper.find("Kesalahan lain:   ada\n"), std::string::npos) << cover_and_paper;
}

}  // namespace
