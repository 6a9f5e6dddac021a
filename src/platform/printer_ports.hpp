#pragma once

// The three ways bytes reach a receipt printer, and what the system knows of printers
// and ports. Each call opens its own connection and closes it before returning. A
// failure is a kind and the system's own detail; the print subsystem words it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace qova::platform {

enum class PrinterErrorKind {
    NotFound,         // no such spooler queue, or the printer's name resolves to nothing
    Refused,          // the spooler would not take the job
    OpenFailed,       // the port could not be opened; detail: the system's text
    Busy,             // another program holds the port
    NotSerialDevice,  // the path is not a serial port
    BadSetting,       // the port cannot take the setting; detail: the baud rate
    BadAddress,       // the address could not be resolved; detail: the resolver's text
    NotAnswering,     // no connection; detail: the system's text, `peer`: the address tried
    TimedOut,         // the printer took nothing within the time allowed
    PeerGone,         // the printer or the port went away during the job
    SendFailed,       // any other failure while sending; detail: the system's text, if any
    HeldBack,         // the check before the job said no; nothing of the job was written
};

struct PrinterError {
    PrinterErrorKind kind;
    std::string detail;
    std::string peer;
};

// How sending one job ended: nothing when the printer took all of it. (What the printer
// says of its own state is asked apart, through PrinterQuery.)
using PrinterSendResult = tl::expected<void, PrinterError>;

inline tl::unexpected<PrinterError> printer_error(PrinterErrorKind kind, std::string detail = {},
                                                  std::string peer = {}) {
    return tl::unexpected(PrinterError{kind, std::move(detail), std::move(peer)});
}

// A network printer's host (an IPv6 address without brackets) and numeric port.
struct NetworkAddress {
    std::string host;
    std::string port;
};

// The job's open connection, lent to a check that runs before the job is written: a
// short request that a printer answers at once with one byte.
class PrinterQuery {
public:
    virtual ~PrinterQuery() = default;
    // Writes `request`, then waits at most `wait` for one byte. Nothing when no byte came
    // in time, or the request could not be written or the answer read: the job that
    // follows then meets the same connection it would have met without the question.
    virtual std::optional<std::uint8_t> ask(std::span<const std::uint8_t> request, std::chrono::milliseconds wait) = 0;
};

// Runs on the open, configured connection right before the job. False holds the job
// back: none of it is written and the send ends with HeldBack. An empty function asks
// nothing.
using BeforeJob = std::function<bool(PrinterQuery& printer)>;

// A network printer that was asked may still answer after the job went out (late, or
// more than was asked). Unread input makes closing reset the connection, and the printer
// loses what it had not read yet; so the connection then reads and drops the printer's
// bytes until the printer closes, for at most this long, before it is closed.
inline constexpr std::chrono::milliseconds LATE_ANSWER_WAIT{1000};

// What both editions hold to whatever their system's own defaults are, so that a printer
// behaves the same at a till on either.

// A serial printer whose settings name no rate: receipt printers leave the factory at it.
inline constexpr std::uint32_t DEFAULT_BAUD = 9600;
// A network printer that takes no connection within this time is reported as not
// answering, rather than leaving the cashier with the system's minutes-long wait.
inline constexpr std::chrono::seconds NETWORK_CONNECT_TIMEOUT{5};
// A network printer that takes none of the job's bytes for this long is given up on; the
// cashier's message names the same time.
inline constexpr std::chrono::seconds NETWORK_SEND_TIMEOUT{5};
// The document name a spooler job carries, as the queue shows it to the shop.
inline constexpr std::string_view SPOOLER_JOB_NAME = "Struk QOVA POS";

// What a spooler queue says of its printer, in the same terms on every system.
enum class QueueCondition {
    Paused,           // the queue is held: nothing it takes is printed until someone resumes it
    PaperOut,         // no paper, or the paper is wanted
    PaperJam,         // paper stuck in the printer
    CoverOpen,        // a cover, door or interlock open
    Offline,          // the printer is off-line or does not answer the spooler
    Error,            // the printer or its driver reports a fault (or needs someone to act)
    NotAvailable,     // the printer is not there for the spooler (unplugged, driver missing)
    PendingDeletion,  // the queue is being removed
    SupplyLow,        // paper, ink, toner or another supply running low; printing goes on
    Other,            // anything else the system names
};

// How much a condition weighs, as the system grades it (IPP: the keyword's suffix).
enum class ReasonLevel { Report, Warning, Error };

struct QueueReason {
    QueueCondition condition;
    ReasonLevel level;
    std::string name;  // the system's own word for it: an IPP keyword, a winspool flag's name
    bool operator==(const QueueReason&) const = default;
};

// A queue's state as the spooler reports it right now.
struct QueueFacts {
    bool accepting = true;  // takes new jobs
    bool stopped = false;   // the queue is stopped or paused: jobs wait in it
    std::vector<QueueReason> reasons;
    std::size_t jobs_waiting = 0;  // jobs in the queue not yet finished
};

// Where a job handed to the spooler stands.
enum class JobPhase {
    Waiting,    // in the queue, not started
    Printing,   // going to the printer
    Held,       // held in the queue (by someone, or until some time)
    Stopped,    // stopped in the queue by a fault
    Done,       // the spooler says it is printed
    Cancelled,  // cancelled or being deleted
    Aborted,    // the spooler gave it up
    Gone,       // the queue no longer knows it
};

struct JobFacts {
    JobPhase phase = JobPhase::Waiting;
    // What the job itself reports besides its phase (winspool's job status flags).
    std::vector<QueueReason> problems;
    QueueFacts queue;  // the queue it is in, read at the same time
};

// A job the spooler has taken, kept so that it can be followed and, when it does not
// print in time, taken back. The handle holds no connection between calls.
class SpoolerJob {
public:
    virtual ~SpoolerJob() = default;
    [[nodiscard]] virtual tl::expected<JobFacts, PrinterError> facts() = 0;
    // Takes the job out of the queue so that it never prints; false when the spooler
    // would not.
    [[nodiscard]] virtual bool cancel() = 0;
};

using SpoolerJobResult = tl::expected<std::unique_ptr<SpoolerJob>, PrinterError>;

class PrinterPorts {
public:
    virtual ~PrinterPorts() = default;

    // The state of the spooler's printer `printer`; NotFound when there is no such queue.
    [[nodiscard]] virtual tl::expected<QueueFacts, PrinterError> spooler_queue(std::string_view printer) = 0;
    // One RAW job named SPOOLER_JOB_NAME on the spooler's printer `printer`, handed over
    // whole; the job as the spooler took it.
    [[nodiscard]] virtual SpoolerJobResult submit_to_spooler(std::string_view printer,
                                                             std::span<const std::uint8_t> bytes) = 0;
    // 8N1, no flow control, `baud` (null: DEFAULT_BAUD). Input waiting on the port is dropped
    // before `before_job` asks anything.
    [[nodiscard]] virtual PrinterSendResult send_to_serial(std::string_view port, std::optional<std::uint32_t> baud,
                                                           std::span<const std::uint8_t> bytes,
                                                           const BeforeJob& before_job) = 0;
    // The first address the host resolves to. With `before_job`, the job ends as
    // LATE_ANSWER_WAIT says.
    [[nodiscard]] virtual PrinterSendResult send_to_network(const NetworkAddress& address,
                                                            std::span<const std::uint8_t> bytes,
                                                            const BeforeJob& before_job) = 0;

    // Both lists degrade to empty on any failure.
    virtual std::vector<std::string> spooler_printers() = 0;
    virtual std::vector<std::string> serial_ports() = 0;
};

std::unique_ptr<PrinterPorts> make_printer_ports();

}  // namespace qova::platform
