#pragma once

// Whether a spooler queue may take a job now, and how a job handed to it stands: the
// same decision on every system, from the facts its spooler reports.

#include <optional>

#include "platform/printer_ports.hpp"

namespace qova::print {

// What a job carries. A drawer pulse is sent to a printer without paper as well: change
// is given when the roll has run out too.
enum class JobKind { Receipt, Drawer };

// Why a queue, or a job in it, cannot print, in the terms the cashier is told.
enum class QueueCause { Paused, NotAccepting, PaperOut, CoverOpen, Offline, Error, Removed };

// Nothing when the job may be handed over. Only what the system grades an error refuses
// (a warning or a report, such as paper running low, does not), and only conditions it
// names that are known: an unknown one may be harmless.
std::optional<QueueCause> queue_refusal(const platform::QueueFacts& queue, JobKind kind);

// The cause a queue names, at any level, for the cashier's text when a job does not
// finish in time ("offline-report" while the printer does not answer).
std::optional<QueueCause> named_cause(const platform::QueueFacts& queue);

enum class JobVerdict { Done, KeepWaiting, Failed };

// How the job stands. `before` is its phase at the previous look (Waiting at the first):
// a job that leaves the queue after it was seen being cancelled was not printed.
struct JobJudgement {
    JobVerdict verdict = JobVerdict::KeepWaiting;
    // For a failed job: what the queue names. Without it the job's own end tells.
    std::optional<QueueCause> cause;
    bool cancelled = false;  // someone took the job out of the queue
    bool in_queue = true;    // the job is still in the queue and must be taken back
    bool operator==(const JobJudgement&) const = default;
};
// A cause that would refuse a new job of this kind ends the wait too, except that the
// queue stopped taking new jobs: this one is in it already.
JobJudgement judge_job(const platform::JobFacts& now, platform::JobPhase before, JobKind kind);

}  // namespace qova::print
