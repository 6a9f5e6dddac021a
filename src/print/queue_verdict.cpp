/*
 * Turns the facts a spooler reports into decisions: whether a queue refuses a job, which cause to
 * name, and whether a followed job is done, failed or still to be waited for. Reasons become
 * causes, and of several causes the one placed first in PRIORITY is kept. Nothing is stored
 * between calls; the caller passes in the job's previous phase.
 */
#include "print/queue_verdict.hpp"

#include <algorithm>
#include <array>

namespace qova::print {

namespace {

using platform::JobPhase;
using platform::QueueCondition;
using platform::QueueReason;
using platform::ReasonLevel;

std::optional<QueueCause> cause_of(QueueCondition condition) {
    switch (condition) {
        case QueueCondition::Paused:
            return QueueCause::Paused;
        case QueueCondition::PaperOut:
            return QueueCause::PaperOut;
        case QueueCondition::CoverOpen:
            return QueueCause::CoverOpen;
        case QueueCondition::Offline:
        case QueueCondition::NotAvailable:
            return QueueCause::Offline;
        case QueueCondition::PaperJam:
        case QueueCondition::Error:
            return QueueCause::Error;
        case QueueCondition::PendingDeletion:
            return QueueCause::Removed;
        case QueueCondition::SupplyLow:
        case QueueCondition::Other:
            break;
    }
    return std::nullopt;
}

// Most telling first: a queue being removed or paused will not print whatever the
// printer does, and an open cover or a paper end also put a printer off-line.
constexpr std::array PRIORITY = {QueueCause::Removed,   QueueCause::Paused,   QueueCause::NotAccepting,
                                 QueueCause::CoverOpen, QueueCause::PaperOut, QueueCause::Error,
                                 QueueCause::Offline};

// The place in PRIORITY, lower being more telling: Removed is 0, Offline is 6. A cause missing
// from the array would get 7 and lose to all the others, so a new cause needs a place there.
std::size_t rank(QueueCause cause) {
    return static_cast<std::size_t>(std::find(PRIORITY.begin(), PRIORITY.end(), cause) - PRIORITY.begin());
}

// An empty `found` changes nothing, so the result of cause_of can be passed in unchecked. PaperOut
// (4) and CoverOpen (3) end as CoverOpen in either order.
void keep_most_telling(std::optional<QueueCause>& kept, std::optional<QueueCause> found) {
    if (found && (!kept || rank(*found) < rank(*kept))) kept = found;
}

// The printer can still kick the drawer without paper, with its cover open or with a
// fault the queue reports; only a queue that will not pass the job on stops it.
bool stops_drawer(QueueCause cause) {
    return cause == QueueCause::Removed || cause == QueueCause::Paused || cause == QueueCause::NotAccepting ||
           cause == QueueCause::Offline;
}

// The kind filters before the ranking, so a cause that does not stop a drawer cannot hide one that
// does: errors for an open cover and for off-line give CoverOpen for a receipt but Offline for a
// drawer.
std::optional<QueueCause> refusal(const std::vector<QueueReason>& reasons, JobKind kind) {
    std::optional<QueueCause> kept;
    for (const auto& reason : reasons) {
        if (reason.level != ReasonLevel::Error) continue;
        const auto cause = cause_of(reason.condition);
        if (cause && (kind == JobKind::Receipt || stops_drawer(*cause))) keep_most_telling(kept, cause);
    }
    return kept;
}

}  // namespace

std::optional<QueueCause> queue_refusal(const platform::QueueFacts& queue, JobKind kind) {
    std::optional<QueueCause> kept = refusal(queue.reasons, kind);
    // Both flags count without any reason being listed, and for a drawer as well.
    if (queue.stopped) keep_most_telling(kept, QueueCause::Paused);
    if (!queue.accepting) keep_most_telling(kept, QueueCause::NotAccepting);
    return kept;
}

// Takes reasons of any level and leaves `accepting` out, because it explains a job already handed
// over.
std::optional<QueueCause> named_cause(const platform::QueueFacts& queue) {
    std::optional<QueueCause> kept;
    for (const auto& reason : queue.reasons) keep_most_telling(kept, cause_of(reason.condition));
    if (queue.stopped) keep_most_telling(kept, QueueCause::Paused);
    return kept;
}

JobJudgement judge_job(const platform::JobFacts& now, JobPhase before, JobKind kind) {
    const auto failed = [&](std::optional<QueueCause> cause, bool in_queue, bool cancelled = false) {
        return JobJudgement{JobVerdict::Failed, cause, cancelled, in_queue};
    };
    switch (now.phase) {
        case JobPhase::Done:
            return {JobVerdict::Done, std::nullopt, false, false};
        case JobPhase::Gone:
            // Printed jobs leave a winspool queue; one seen being cancelled left unprinted.
            if (before == JobPhase::Cancelled) return failed(std::nullopt, false, true);
            return {JobVerdict::Done, std::nullopt, false, false};
        case JobPhase::Cancelled:
            return failed(std::nullopt, false, true);
        case JobPhase::Aborted:
            return failed(named_cause(now.queue), false);
        case JobPhase::Stopped:
            // A stopped job stays in the queue, so it is marked to be taken back; with no cause
            // named it counts as a printer error.
            return failed(named_cause(now.queue).value_or(QueueCause::Error), true);
        case JobPhase::Waiting:
        case JobPhase::Printing:
        case JobPhase::Held:
            break;
    }
    // Problems of the job itself are read as for a receipt, without the drawer filter.
    if (auto cause = refusal(now.problems, JobKind::Receipt)) return failed(cause, true);
    platform::QueueFacts queue = now.queue;
    // Set on a copy, so that queue_refusal can be used again without answering NotAccepting.
    queue.accepting = true;
    if (auto cause = queue_refusal(queue, kind)) return failed(cause, true);
    return {};
}

}  // namespace qova::print
