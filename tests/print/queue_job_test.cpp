// The decision both editions share for printers behind a spooler queue: which queue
// states refuse a job and with which text, how a job in the queue stands, and the
// follow-up that takes back a job that did not print.

#include "print/queue_job.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "print/messages.hpp"
#include "print/print_commands.hpp"
#include "print/status_report.hpp"

namespace {

using namespace qova;
using namespace qova::print;
using platform::JobFacts;
using platform::JobPhase;
using platform::QueueCondition;
using platform::QueueFacts;
using platform::QueueReason;
using platform::ReasonLevel;

// The printer name is part of several texts below, so the constants hold it written out and must
// change together with it.
const std::string PRINTER = "Kasir";
const std::string PAUSED = "Printer \"Kasir\" sedang dijeda di sistem. Lanjutkan antrean printer, lalu cetak ulang.";
const std::string REFUSES = "printer \"Kasir\" menolak tugas cetak";
const std::string PAPER_OUT = "Kertas printer habis. Pasang gulungan kertas baru, lalu cetak ulang.";
const std::string COVER_OPEN = "Tutup printer terbuka. Tutup rapat, lalu cetak ulang.";
const std::string OFFLINE = "Printer sedang tidak siap (off-line). Periksa printer, lalu cetak ulang.";
const std::string FAULT =
    "Printer sedang bermasalah. Matikan printer, tunggu sebentar, nyalakan lagi, lalu cetak ulang.";
const std::string REMOVED = "printer \"Kasir\" tidak ditemukan: printer sedang dihapus dari sistem";
const std::string TOO_SLOW =
    "Struk tidak tercetak: printer \"Kasir\" belum menyelesaikannya dalam 20 detik. Periksa printer (menyala, kabel, "
    "kertas), lalu cetak ulang.";
// Differs from TOO_SLOW in its opening and its closing words, because a drawer request is tried
// again and not printed again.
const std::string DRAWER_TOO_SLOW =
    "Laci kas tidak terbuka: printer \"Kasir\" belum menyelesaikannya dalam 20 detik. Periksa printer (menyala, kabel, "
    "kertas), lalu coba lagi.";

// The three builders differ only in level. Only an error can refuse a job; the same condition as a
// warning or a report lets it through.
QueueReason error(QueueCondition condition, std::string name) {
    return {condition, ReasonLevel::Error, std::move(name)};
}
QueueReason warning(QueueCondition condition, std::string name) {
    return {condition, ReasonLevel::Warning, std::move(name)};
}
QueueReason report(QueueCondition condition, std::string name) {
    return {condition, ReasonLevel::Report, std::move(name)};
}
// A queue that accepts jobs, is not stopped and has none waiting, so the reasons alone decide the
// outcome.
QueueFacts reasons(std::vector<QueueReason> list) { return QueueFacts{true, false, std::move(list), 0}; }

// Joins the decision and its wording. An empty string means the queue takes the job, which lets
// the table below list plain texts.
std::string refusal_text(const QueueFacts& queue, JobKind kind) {
    const auto cause = queue_refusal(queue, kind);
    return cause ? messages::queue_cause_text(*cause, PRINTER, kind) : "";
}

// The queue before the job: what CUPS and winspool report, in the shared terms.
TEST(QueueDecision, WhichQueueStatesRefuseAJobAndWithWhichText) {
    // Stopped and still accepting are independent: this queue would take the job and keep it, so
    // it has to be refused before sending.
    const QueueFacts stopped{true, true, {error(QueueCondition::Paused, "paused")}, 2};
    const QueueFacts rejecting{false, false, {}, 0};
    struct Case {
        const char* name;
        QueueFacts queue;
        // The same queue is judged once per job kind, as a drawer request can pass where a receipt
        // cannot.
        std::string receipt;  // empty: printed
        std::string drawer;
    };
    const std::string drawer = "Laci kas tidak terbuka. ";
    // Paper, cover, jam and general error leave the drawer text empty, since opening the drawer
    // needs no paper. Paused, rejecting, off-line and deleted queues refuse both kinds. With
    // off-line and paper out together, the receipt gets the paper text, while the drawer ignores
    // the paper and gets the off-line text. Cover open wins over paper out although it is listed
    // second, so the order of the reasons does not matter.
    const Case cases[] = {
        {"idle", {}, "", ""},
        {"cupsdisable", stopped, PAUSED, drawer + PAUSED},
        {"winspool paused", reasons({error(QueueCondition::Paused, "PRINTER_STATUS_PAUSED")}), PAUSED, drawer + PAUSED},
        {"cupsreject", rejecting, REFUSES, drawer + REFUSES},
        {"paused and rejecting", QueueFacts{false, true, {}, 0}, PAUSED, drawer + PAUSED},
        {"paper out", reasons({error(QueueCondition::PaperOut, "media-empty-error")}), PAPER_OUT, ""},
        {"cover open", reasons({error(QueueCondition::CoverOpen, "door-open")}), COVER_OPEN, ""},
        {"paper jam", reasons({error(QueueCondition::PaperJam, "media-jam-error")}), FAULT, ""},
        {"printer error", reasons({error(QueueCondition::Error, "PRINTER_STATUS_ERROR")}), FAULT, ""},
        {"off-line", reasons({error(QueueCondition::Offline, "offline")}), OFFLINE, drawer + OFFLINE},
        {"not available", reasons({error(QueueCondition::NotAvailable, "PRINTER_STATUS_NOT_AVAILABLE")}), OFFLINE,
         drawer + OFFLINE},
        {"work off-line", reasons({error(QueueCondition::Offline, "PRINTER_ATTRIBUTE_WORK_OFFLINE")}), OFFLINE,
         drawer + OFFLINE},
        {"being deleted", reasons({error(QueueCondition::PendingDeletion, "PRINTER_STATUS_PENDING_DELETION")}), REMOVED,
         drawer + REMOVED},
        // An open cover and a paper end put a printer off-line too: the cause is told.
        {"off-line because the paper ran out",
         reasons({error(QueueCondition::Offline, "offline"), error(QueueCondition::PaperOut, "media-empty")}),
         PAPER_OUT, drawer + OFFLINE},
        {"cover open and paper out",
         reasons({error(QueueCondition::PaperOut, "media-empty"), error(QueueCondition::CoverOpen, "cover-open")}),
         COVER_OPEN, ""},
        // Warnings and reports do not refuse, nor does anything the system names that is
        // not known.
        {"warnings and reports",
         reasons({warning(QueueCondition::SupplyLow, "media-low-warning"),
                  report(QueueCondition::SupplyLow, "toner-low-report"),
                  warning(QueueCondition::SupplyLow, "marker-supply-low-warning"),
                  report(QueueCondition::Offline, "offline-report"),
                  warning(QueueCondition::PaperOut, "media-empty-warning"),
                  report(QueueCondition::Other, "connecting-to-device")}),
         "", ""},
        {"unknown errors",
         reasons({error(QueueCondition::Other, "fuser-over-temp-error"),
                  error(QueueCondition::Other, "cups-missing-filter-error")}),
         "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal_text(c.queue, JobKind::Receipt), c.receipt);
        EXPECT_EQ(refusal_text(c.queue, JobKind::Drawer), c.drawer);
    }
}

// The job after it was handed over.
TEST(QueueDecision, HowAJobInTheQueueStands) {
    // Default facts stand for a queue with nothing to report, so what happens in those rows comes
    // from the job alone.
    const QueueFacts idle;
    // Only a report, so it never fails a job by itself, but it can still supply the cause once the
    // job has failed.
    const QueueFacts offline_report = reasons({report(QueueCondition::Offline, "offline-report")});
    const QueueFacts stopped{true, true, {error(QueueCondition::Paused, "paused")}, 1};
    const QueueFacts paper_out = reasons({error(QueueCondition::PaperOut, "media-empty-error")});
    // Puts the problems last so that rows without any can leave them out; JobFacts itself has them
    // between phase and queue.
    const auto job = [](JobPhase phase, QueueFacts queue, std::vector<QueueReason> problems = {}) {
        return JobFacts{phase, std::move(problems), std::move(queue)};
    };
    using V = JobVerdict;
    using C = std::optional<QueueCause>;
    struct Case {
        const char* name;
        JobFacts now;
        // The phase seen at the look before. It matters when a job has vanished, since the queue
        // no longer says how it ended.
        JobPhase before;
        JobKind kind;
        // In order: the verdict, the cause if one is known, whether someone cancelled the job, and
        // whether it is still queued and must be taken back. Empty braces mean that the wait goes
        // on.
        JobJudgement expected;
    };
    // Gone after Printing counts as printed, Gone after Cancelled as failed. An aborted job has
    // left the queue, so its last flag is false, while a stopped one would still print later and
    // has it true. Cancelled wins over an error reported at the same time, which is why the last
    // row has no cause. A queue that stops accepting does not affect a job already in it.
    const Case cases[] = {
        {"CUPS completed",
         job(JobPhase::Done, idle),
         JobPhase::Printing,
         JobKind::Receipt,
         {V::Done, C{}, false, false}},
        {"winspool printed, left the queue",
         job(JobPhase::Gone, idle),
         JobPhase::Printing,
         JobKind::Receipt,
         {V::Done, C{}, false, false}},
        {"pending", job(JobPhase::Waiting, idle), JobPhase::Waiting, JobKind::Receipt, {}},
        {"processing", job(JobPhase::Printing, idle), JobPhase::Waiting, JobKind::Receipt, {}},
        {"held", job(JobPhase::Held, idle), JobPhase::Waiting, JobKind::Receipt, {}},
        {"printer does not answer (report only)",
         job(JobPhase::Printing, offline_report),
         JobPhase::Printing,
         JobKind::Receipt,
         {}},
        {"cancelled by someone",
         job(JobPhase::Cancelled, idle),
         JobPhase::Printing,
         JobKind::Receipt,
         {V::Failed, C{}, true, false}},
        {"deleted by someone, then gone",
         job(JobPhase::Gone, idle),
         JobPhase::Cancelled,
         JobKind::Drawer,
         {V::Failed, C{}, true, false}},
        {"aborted", job(JobPhase::Aborted, idle), JobPhase::Printing, JobKind::Receipt, {V::Failed, C{}, false, false}},
        {"aborted off-line",
         job(JobPhase::Aborted, offline_report),
         JobPhase::Printing,
         JobKind::Receipt,
         {V::Failed, QueueCause::Offline, false, false}},
        {"job stopped",
         job(JobPhase::Stopped, idle),
         JobPhase::Printing,
         JobKind::Receipt,
         {V::Failed, QueueCause::Error, false, true}},
        {"printer stopped",
         job(JobPhase::Waiting, stopped),
         JobPhase::Printing,
         JobKind::Drawer,
         {V::Failed, QueueCause::Paused, false, true}},
        {"queue out of paper",
         job(JobPhase::Printing, paper_out),
         JobPhase::Printing,
         JobKind::Receipt,
         {V::Failed, QueueCause::PaperOut, false, true}},
        {"queue out of paper, drawer", job(JobPhase::Printing, paper_out), JobPhase::Printing, JobKind::Drawer, {}},
        {"queue stopped taking jobs: this one is in",
         job(JobPhase::Waiting, QueueFacts{false, false, {}, 1}),
         JobPhase::Waiting,
         JobKind::Receipt,
         {}},
        {"winspool JOB_STATUS_OFFLINE",
         job(JobPhase::Printing, idle, {error(QueueCondition::Offline, "OFFLINE")}),
         JobPhase::Printing,
         JobKind::Drawer,
         {V::Failed, QueueCause::Offline, false, true}},
        {"winspool JOB_STATUS_PAPEROUT",
         job(JobPhase::Printing, idle, {error(QueueCondition::PaperOut, "PAPEROUT")}),
         JobPhase::Printing,
         JobKind::Receipt,
         {V::Failed, QueueCause::PaperOut, false, true}},
        {"winspool JOB_STATUS_BLOCKED_DEVQ",
         job(JobPhase::Waiting, idle, {error(QueueCondition::Error, "BLOCKED")}),
         JobPhase::Waiting,
         JobKind::Receipt,
         {V::Failed, QueueCause::Error, false, true}},
        {"winspool JOB_STATUS_ERROR while deleting",
         job(JobPhase::Cancelled, idle, {error(QueueCondition::Error, "E")}),
         JobPhase::Printing,
         JobKind::Receipt,
         {V::Failed, C{}, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(judge_job(c.now, c.before, c.kind), c.expected);
    }
}

// A queue whose job goes through a script of facts, one per look; the last repeats.
class ScriptedQueue final : public platform::PrinterPorts {
public:
    class Job final : public platform::SpoolerJob {
    public:
        // The job keeps a reference to the queue, so the queue must outlive it. Script and
        // counters live there because the code under test owns the job and the test cannot reach
        // it.
        explicit Job(ScriptedQueue& queue) : m_queue(queue) {}
        tl::expected<JobFacts, platform::PrinterError> facts() override {
            // Notes the time of the look, which lets tests check both how many there were and how
            // far apart.
            m_queue.looks.push_back(m_queue.now());
            // Takes entries off the front until one is left. With three entries, looks one and two
            // use up the first two, and the third look and later ones see the last. The script
            // must hold at least one entry, as front() on an empty deque is undefined.
            if (m_queue.script.size() > 1) {
                auto next = m_queue.script.front();
                m_queue.script.pop_front();
                return next;
            }
            return m_queue.script.front();
        }
        bool cancel() override {
            // Counted even when the cancel is set to fail, so a test sees the attempt apart from
            // its result.
            ++m_queue.cancelled;
            return m_queue.cancel_works;
        }

    private:
        ScriptedQueue& m_queue;
    };

    // Gives the state before the job; the states seen afterwards come from the script.
    tl::expected<QueueFacts, platform::PrinterError> spooler_queue(std::string_view) override { return before; }
    platform::SpoolerJobResult submit_to_spooler(std::string_view, std::span<const std::uint8_t> bytes) override {
        // Set only here, so an empty value proves that no job was handed over.
        submitted = Bytes(bytes.begin(), bytes.end());
        return std::make_unique<Job>(*this);
    }
    platform::PrinterSendResult send_to_serial(std::string_view, std::optional<std::uint32_t>,
                                               std::span<const std::uint8_t>, const platform::BeforeJob&) override {
        return {};
    }
    platform::PrinterSendResult send_to_network(const platform::NetworkAddress&, std::span<const std::uint8_t>,
                                                const platform::BeforeJob&) override {
        return {};
    }
    std::vector<std::string> spooler_printers() override { return {}; }
    std::vector<std::string> serial_ports() override { return {}; }

    // Test time, which moves only when something adds to elapsed.
    std::chrono::milliseconds now() const { return elapsed; }

    QueueFacts before;
    // By default the job waits forever, so a test that sets no script runs into the time limit.
    std::deque<JobFacts> script{JobFacts{JobPhase::Waiting, {}, {}}};
    bool cancel_works = true;
    std::chrono::milliseconds elapsed{0};
    std::vector<std::chrono::milliseconds> looks;
    std::optional<Bytes> submitted;
    int cancelled = 0;
};

class QueueFollowUp : public ::testing::Test {
protected:
    Status print(JobKind kind = JobKind::Receipt) {
        // The bytes are the same for both kinds, so a difference in outcome or text comes from
        // kind alone.
        return print_through_queue(queue, PRINTER, Bytes{0x1B, 0x40, 0x1B, 0x70, 0x00, 0x19, 0xFA}, kind, session);
    }
    ScriptedQueue queue;
    // Waiting only adds to elapsed and the clock reads it back, so a follow-up of 20 seconds runs
    // at once and at exact times.
    PrintSession session{[this] { return std::chrono::steady_clock::time_point{} + queue.elapsed; },
                         [this](std::chrono::milliseconds wait) { queue.elapsed += wait; }};
};

TEST_F(QueueFollowUp, AQueueThatRefusesGetsNoJob) {
    // Accepting is true and only the stop is set, without a reason in the list; that is enough to
    // refuse.
    queue.before = QueueFacts{true, true, {}, 3};
    EXPECT_EQ(print().error(), PAUSED);
    EXPECT_FALSE(queue.submitted.has_value());
}

TEST_F(QueueFollowUp, APrintedJobEndsTheWaitAtTheLookThatSeesIt) {
    // The two unfinished looks are each followed by a wait of 100 ms, so the looks fall at 0, 100
    // and 200 ms, with no wait after the one that sees Done.
    queue.script = {JobFacts{JobPhase::Waiting, {}, {}}, JobFacts{JobPhase::Printing, {}, {}},
                    JobFacts{JobPhase::Done, {}, {}}};
    ASSERT_TRUE(print().has_value());
    EXPECT_EQ(queue.looks,
              (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(0), std::chrono::milliseconds(100),
                                                      std::chrono::milliseconds(200)}));
    EXPECT_EQ(queue.cancelled, 0);
}

TEST_F(QueueFollowUp, AJobNotPrintedIn20SecondsIsTakenBack) {
    for (const auto kind : {JobKind::Receipt, JobKind::Drawer}) {
        // Looks, time and counter belong to the shared queue and would otherwise carry over from
        // the receipt to the drawer. The script needs no reset, as its single entry is never
        // removed.
        queue.looks.clear();
        queue.elapsed = {};
        queue.cancelled = 0;
        EXPECT_EQ(print(kind).error(), kind == JobKind::Receipt ? TOO_SLOW : DRAWER_TOO_SLOW);
        EXPECT_EQ(queue.cancelled, 1);
        ASSERT_FALSE(queue.looks.empty());
        // The last look falls exactly on the limit, so a job that finishes at the very end is
        // still seen before it is taken back.
        EXPECT_EQ(queue.looks.back(), std::chrono::seconds(20));
        for (std::size_t i = 1; i < queue.looks.size(); ++i) {
            // The gap may grow but not shrink below 100 ms, which allows at most 20000 / 100 + 1 =
            // 201 looks.
            EXPECT_GE(queue.looks[i] - queue.looks[i - 1], std::chrono::milliseconds(100));
        }
    }
}

TEST_F(QueueFollowUp, TheTextNamesTheCauseTheQueueGave) {
    // The cause shows at the first look only and later looks report nothing. It must be remembered
    // until the time runs out, or the text would be the general one about 20 seconds.
    queue.script = {JobFacts{JobPhase::Printing, {}, reasons({report(QueueCondition::Offline, "offline-report")})},
                    JobFacts{JobPhase::Printing, {}, {}}};
    EXPECT_EQ(print().error(), OFFLINE);
    // A report did not end the wait, so the job was still queued at the limit and had to be taken
    // back once.
    EXPECT_EQ(queue.cancelled, 1);
}

TEST_F(QueueFollowUp, AFailedJobEndsTheWaitAtOnceAndIsTakenBackOnlyWhenStillQueued) {
    struct Case {
        const char* name;
        JobFacts facts;
        std::string text;
        // One for the stopped printer, whose job would print once the queue runs again. Zero where
        // the job has already ended and there is nothing to take back.
        int cancelled;
    };
    const Case cases[] = {
        {"stopped printer", JobFacts{JobPhase::Waiting, {}, QueueFacts{true, true, {}, 1}}, PAUSED, 1},
        {"cancelled elsewhere", JobFacts{JobPhase::Cancelled, {}, {}},
         "Struk tidak tercetak: tugas cetaknya dibatalkan di antrean printer \"Kasir\".", 0},
        {"aborted", JobFacts{JobPhase::Aborted, {}, {}},
         "Struk tidak tercetak: antrean printer \"Kasir\" menghentikan tugas cetaknya. Periksa printer, lalu cetak "
         "ulang.",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first look finds the job printing, the second finds it failed.
        queue.script = {JobFacts{JobPhase::Printing, {}, {}}, c.facts};
        queue.cancelled = 0;
        queue.elapsed = {};
        EXPECT_EQ(print().error(), c.text);
        EXPECT_EQ(queue.cancelled, c.cancelled);
        // One wait of 100 ms lies between the two looks, so the failure ended the follow-up
        // without waiting for the limit.
        EXPECT_EQ(queue.elapsed, std::chrono::milliseconds(100));
    }
}

TEST_F(QueueFollowUp, AJobTheSpoolerWillNotTakeBackIsReported) {
    // The job then stays queued and could print later, so the usual text gets a second sentence
    // that tells the cashier to delete it.
    queue.cancel_works = false;
    EXPECT_EQ(print().error(), TOO_SLOW +
                                   " Tugas cetak tidak bisa dibatalkan; hapus dari antrean printer \"Kasir\" "
                                   "agar tidak tercetak nanti.");
}

TEST(QueueFollowUpClosing, ClosingTheProgramEndsTheFollowUpAndTakesTheJobBack) {
    ScriptedQueue queue;
    // Without a clock or wait of its own the session does not move queue.elapsed, so the test runs
    // in real time and needs a second thread.
    PrintSession session;
    Status result;
    std::thread printing([&] {
        result = print_through_queue(queue, PRINTER, Bytes{0x1B, 0x40}, JobKind::Drawer, session);
    });
    while (queue.looks.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Taken just before closing, so the time measured covers the close and the end of the printing
    // thread but not the start of the job.
    const auto started = std::chrono::steady_clock::now();
    session.close(std::chrono::seconds(5));
    // Joining comes before result is read, since the other thread writes it.
    printing.join();
    // Well below the 20-second limit, so it was the closing that ended the follow-up.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // Closing has a text of its own, as neither the printer nor the queue is to blame.
    EXPECT_EQ(result.error(), "Laci kas tidak terbuka: program ditutup sebelum printer \"Kasir\" menyelesaikannya.");
    EXPECT_EQ(queue.cancelled, 1);
    // Nothing more goes to a queue once the program is closing.
    queue.submitted.reset();
    // The session stays closed, so a later call fails before it reaches the queue, although the
    // queue itself would accept the job.
    EXPECT_FALSE(print_through_queue(queue, PRINTER, Bytes{1}, JobKind::Receipt, session).has_value());
    EXPECT_FALSE(queue.submitted.has_value());
}

TEST(QueueStatusReport, VerdictThenStateReasonsAndJobs) {
    // A stop and a low supply together: both must be listed, but only the stop may decide the
    // verdict.
    const QueueFacts paused{
        true,
        true,
        {error(QueueCondition::Paused, "paused"), warning(QueueCondition::SupplyLow, "media-low-warning")},
        2};
    // The verdict uses the same text a refused receipt gets. Each reason then keeps the name the
    // system gave it, followed by its level and condition in words, so an unfamiliar name can
    // still be looked up.
    EXPECT_EQ(queue_status_report(PRINTER, paused),
              "TIDAK SIAP: " + PAUSED +
                  "\n"
                  "  Menerima tugas:   ya\n"
                  "  Antrean:          berhenti (dijeda)\n"
                  "  Alasan:           paused (kesalahan: dijeda)\n"
                  "  Alasan:           media-low-warning (peringatan: persediaan hampir habis)\n"
                  "  Tugas menunggu:   2\n");
    // Default facts describe a ready queue: accepting, running and empty. The reasons line is
    // still printed and says there are none.
    EXPECT_EQ(queue_status_report(PRINTER, QueueFacts{}),
              "SIAP mencetak.\n"
              "  Menerima tugas:   ya\n"
              "  Antrean:          berjalan\n"
              "  Alasan:           tidak ada\n"
              "  Tugas menunggu:   0\n");
}

}  // namespace
