/*
 * Sends one job to a spooler queue and stays with it until it is printed, has failed, runs out of
 * time or the program closes. The queue's own facts can refuse the job before anything is
 * submitted. After that each successful look is judged by judge_job together with the phase seen
 * before it, and each failure goes through not_printed.
 */
#include "print/queue_job.hpp"

#include <memory>

#include "print/messages.hpp"

namespace qova::print {

namespace {

static_assert(QUEUE_JOB_WAIT == std::chrono::seconds(20), "the cashier's text names the wait");

// Ends a job that did not print: takes it back when it is still in the queue.
Status not_printed(platform::SpoolerJob& job, bool in_queue, std::string text, std::string_view printer) {
    // A cancel that fails adds its sentence to the text, so the reason the job did not print still
    // comes first.
    if (in_queue && !job.cancel()) text += messages::job_not_taken_back(printer);
    return fail(std::move(text));
}

// A cause named by the queue comes before the job's own end; what is neither named nor cancelled
// is told as aborted.
std::string failure_text(const JobJudgement& judged, std::string_view printer, JobKind kind) {
    if (judged.cause) return messages::queue_cause_text(*judged.cause, printer, kind);
    if (judged.cancelled) return messages::job_cancelled_elsewhere(printer, kind);
    return messages::job_aborted(printer, kind);
}

}  // namespace

Status print_through_queue(platform::PrinterPorts& ports, std::string_view printer, std::span<const std::uint8_t> bytes,
                           JobKind kind, PrintSession& session) {
    const auto queue = ports.spooler_queue(printer);
    if (!queue) return fail(messages::printer_error_text(PrinterKind::System, printer, queue.error()));
    if (const auto cause = queue_refusal(*queue, kind)) return fail(messages::queue_cause_text(*cause, printer, kind));

    // Counted before the job exists, so that a closing program waits for it to be taken back.
    const PrintSession::Following following(session);
    if (session.closing()) return fail(messages::job_left_at_close(printer, kind));
    auto submitted = ports.submit_to_spooler(printer, bytes);
    if (!submitted) return fail(messages::printer_error_text(PrinterKind::System, printer, submitted.error()));
    platform::SpoolerJob& job = **submitted;

    const auto give_up = session.now() + QUEUE_JOB_WAIT;
    platform::JobPhase before = platform::JobPhase::Waiting;
    // The last cause seen is kept when a later look names none, so a printer that was off-line
    // early in the wait still explains the time-out.
    std::optional<QueueCause> named;
    for (;;) {
        // A look that fails (the spooler busy for a moment) is simply not counted.
        if (const auto facts = job.facts()) {
            const JobJudgement judged = judge_job(*facts, before, kind);
            if (judged.verdict == JobVerdict::Done) return {};
            if (judged.verdict == JobVerdict::Failed) {
                return not_printed(job, judged.in_queue, failure_text(judged, printer, kind), printer);
            }
            if (const auto cause = named_cause(facts->queue)) named = cause;
            before = facts->phase;
        }
        // Tested after the look, so a job found printed at the very end still counts as printed.
        if (session.now() >= give_up) {
            return not_printed(
                job, true,
                named ? messages::queue_cause_text(*named, printer, kind) : messages::job_too_slow(printer, kind),
                printer);
        }
        if (!session.pause(QUEUE_LOOK_EVERY)) {
            return not_printed(job, true, messages::job_left_at_close(printer, kind), printer);
        }
    }
}

}  // namespace qova::print
