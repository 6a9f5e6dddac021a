#include <windows.h>
// After windows.h, which it needs.
#include <winspool.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/windows/printer_backends.hpp"
#include "platform/windows/system_text.hpp"
#include "platform/windows/unique_handle.hpp"
#include "platform/windows/utf16.hpp"

namespace qova::platform::windows_backend {

namespace {

// The bytes pass to the printer as they are; no driver renders them.
wchar_t RAW_DATA_TYPE[] = L"RAW";

// Nothing can be done about a failed close; the job's outcome is already known.
struct PrinterKind {
    using Value = HANDLE;
    static bool valid(HANDLE printer) { return printer != nullptr; }
    static bool release(HANDLE printer) { return ::ClosePrinter(printer) != FALSE; }
};
using PrinterHandle = UniqueResource<PrinterKind>;

// One document of one page is started; it is ended however the page went.
class Document {
public:
    explicit Document(HANDLE printer) : m_printer(printer) {
        // The spooler takes the name as writable text.
        std::wstring name = to_utf16(SPOOLER_JOB_NAME);
        DOC_INFO_1W info{name.data(), nullptr, RAW_DATA_TYPE};
        m_id = ::StartDocPrinterW(printer, 1, reinterpret_cast<BYTE*>(&info));
        m_started = m_id != 0;
    }
    ~Document() {
        if (m_started) ::EndDocPrinter(m_printer);
    }
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    bool started() const { return m_started; }
    DWORD id() const { return m_id; }
    // Ends the document now; false when the spooler did not take it as finished.
    bool end() { return std::exchange(m_started, false) && ::EndDocPrinter(m_printer) != 0; }

private:
    HANDLE m_printer;
    DWORD m_id = 0;
    bool m_started = false;
};

// WritePrinter may take less than it is given; the rest follows. A call that takes
// nothing is a printer that takes nothing more.
bool write_all(HANDLE printer, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const auto piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WritePrinter(printer, const_cast<std::uint8_t*>(bytes.data()), piece, &written)) return false;
        if (written == 0) {
            ::SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        bytes = bytes.subspan(std::min<std::size_t>(written, bytes.size()));
    }
    return true;
}

tl::unexpected<PrinterError> write_failed() { return printer_error(PrinterErrorKind::SendFailed, last_error_text()); }

tl::expected<PrinterHandle, PrinterError> open_printer(std::string_view printer) {
    const auto name = to_utf16_strict(printer);
    if (!name) return printer_error(PrinterErrorKind::NotFound, error_text(ERROR_INVALID_PRINTER_NAME));
    PrinterHandle handle;
    if (!::OpenPrinterW(const_cast<wchar_t*>(name->c_str()), handle.out(), nullptr)) {
        return printer_error(PrinterErrorKind::NotFound, last_error_text());
    }
    return handle;
}

// A level-n record the spooler fills in, asked for its size first. Whole records, so
// that the buffer is aligned for the record; its strings follow it.
template <class Info, class Get>
tl::expected<std::vector<Info>, PrinterError> spooler_record(Get get) {
    DWORD needed = 0;
    get(nullptr, 0, &needed);
    if (needed == 0) return printer_error(PrinterErrorKind::SendFailed, last_error_text());
    std::vector<Info> buffer(needed / sizeof(Info) + 1);
    if (!get(reinterpret_cast<BYTE*>(buffer.data()), static_cast<DWORD>(buffer.size() * sizeof(Info)), &needed)) {
        return printer_error(PrinterErrorKind::SendFailed, last_error_text());
    }
    return buffer;
}

struct Flag {
    DWORD bit;
    QueueCondition condition;
    ReasonLevel level;
    const char* name;
};

// PRINTER_INFO_2 Status: what each flag means in the shared terms. Flags that only say
// the printer is at work are reports.
constexpr Flag PRINTER_FLAGS[] = {
    {PRINTER_STATUS_PAUSED, QueueCondition::Paused, ReasonLevel::Error, "PRINTER_STATUS_PAUSED"},
    {PRINTER_STATUS_ERROR, QueueCondition::Error, ReasonLevel::Error, "PRINTER_STATUS_ERROR"},
    {PRINTER_STATUS_PENDING_DELETION, QueueCondition::PendingDeletion, ReasonLevel::Error,
     "PRINTER_STATUS_PENDING_DELETION"},
    {PRINTER_STATUS_PAPER_JAM, QueueCondition::PaperJam, ReasonLevel::Error, "PRINTER_STATUS_PAPER_JAM"},
    {PRINTER_STATUS_PAPER_OUT, QueueCondition::PaperOut, ReasonLevel::Error, "PRINTER_STATUS_PAPER_OUT"},
    {PRINTER_STATUS_MANUAL_FEED, QueueCondition::Other, ReasonLevel::Report, "PRINTER_STATUS_MANUAL_FEED"},
    {PRINTER_STATUS_PAPER_PROBLEM, QueueCondition::Other, ReasonLevel::Warning, "PRINTER_STATUS_PAPER_PROBLEM"},
    {PRINTER_STATUS_OFFLINE, QueueCondition::Offline, ReasonLevel::Error, "PRINTER_STATUS_OFFLINE"},
    {PRINTER_STATUS_IO_ACTIVE, QueueCondition::Other, ReasonLevel::Report, "PRINTER_STATUS_IO_ACTIVE"},
    {PRINTER_STATUS_BUSY, QueueCondition::Other, ReasonLevel::Report, "PRINTER_STATUS_BUSY"},
    {PRINTER_STATUS_PRINTING, QueueCondition::Other, ReasonLevel::Report, "PRINTER_STATUS_PRINTING"},
    {PRINTER_STATUS_OUTPUT_BIN_FULL, QueueCondition::Other, ReasonLevel::Warning, "PRINTER_STATUS_OUTPUT_BIN_FULL"},
    {PRINTER_STATUS_NOT_AVAILABLE, QueueCondition::NotAvailable, ReasonLevel::Error, "PRINTER_STATUS_NOT_AVAILABLE"},
    {PRINTER_STATUS_WAITING, QueueCondition::Other, ReasonLevel::Report, "PRINTER_STATUS_WAITING"},
    {PRINTER_STATUS_PROCESSING, QueueCondition::Other, ReasonLevel::Report, "PRINTER_STATUS_PROCESSING"},
    {PRINTER_STATUS_INITIALIZING, QueueCondition::Other, ReasonLevel::Report, "PRINTER_STATUS_INITIALIZING"},
    {PRINTER_STATUS_WARMING_UP, QueueCondition::Other, ReasonLevel::Report, "PRINTER_STATUS_WARMING_UP"},
    {PRINTER_STATUS_TONER_LOW, QueueCondition::SupplyLow, ReasonLevel::Warning, "PRINTER_STATUS_TONER_LOW"},
    {PRINTER_STATUS_NO_TONER, QueueCondition::Other, ReasonLevel::Error, "PRINTER_STATUS_NO_TONER"},
    {PRINTER_STATUS_PAGE_PUNT, QueueCondition::Other, ReasonLevel::Warning, "PRINTER_STATUS_PAGE_PUNT"},
    {PRINTER_STATUS_USER_INTERVENTION, QueueCondition::Other, ReasonLevel::Warning, "PRINTER_STATUS_USER_INTERVENTION"},
    {PRINTER_STATUS_OUT_OF_MEMORY, QueueCondition::Other, ReasonLevel::Error, "PRINTER_STATUS_OUT_OF_MEMORY"},
    {PRINTER_STATUS_DOOR_OPEN, QueueCondition::CoverOpen, ReasonLevel::Error, "PRINTER_STATUS_DOOR_OPEN"},
    {PRINTER_STATUS_SERVER_UNKNOWN, QueueCondition::Other, ReasonLevel::Warning, "PRINTER_STATUS_SERVER_UNKNOWN"},
    {PRINTER_STATUS_POWER_SAVE, QueueCondition::Other, ReasonLevel::Report, "PRINTER_STATUS_POWER_SAVE"},
};

// JOB_INFO_1 Status flags that stop a job, besides its phase.
constexpr Flag JOB_PROBLEMS[] = {
    {JOB_STATUS_ERROR, QueueCondition::Error, ReasonLevel::Error, "JOB_STATUS_ERROR"},
    {JOB_STATUS_OFFLINE, QueueCondition::Offline, ReasonLevel::Error, "JOB_STATUS_OFFLINE"},
    {JOB_STATUS_PAPEROUT, QueueCondition::PaperOut, ReasonLevel::Error, "JOB_STATUS_PAPEROUT"},
    {JOB_STATUS_BLOCKED_DEVQ, QueueCondition::Error, ReasonLevel::Error, "JOB_STATUS_BLOCKED_DEVQ"},
    {JOB_STATUS_USER_INTERVENTION, QueueCondition::Error, ReasonLevel::Error, "JOB_STATUS_USER_INTERVENTION"},
};

template <std::size_t N>
std::vector<QueueReason> reasons_of(DWORD status, const Flag (&flags)[N]) {
    std::vector<QueueReason> reasons;
    for (const Flag& flag : flags) {
        if ((status & flag.bit) != 0) reasons.push_back({flag.condition, flag.level, flag.name});
    }
    return reasons;
}

tl::expected<QueueFacts, PrinterError> read_queue(HANDLE printer) {
    auto info = spooler_record<PRINTER_INFO_2W>([printer](BYTE* buffer, DWORD size, DWORD* needed) {
        return ::GetPrinterW(printer, 2, buffer, size, needed) != 0;
    });
    if (!info) return tl::unexpected(info.error());
    const PRINTER_INFO_2W& record = info->front();
    QueueFacts queue;
    queue.reasons = reasons_of(record.Status, PRINTER_FLAGS);
    queue.stopped = (record.Status & PRINTER_STATUS_PAUSED) != 0;
    // "Use printer off-line": the spooler keeps the jobs until someone clears it.
    if ((record.Attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE) != 0) {
        queue.reasons.push_back({QueueCondition::Offline, ReasonLevel::Error, "PRINTER_ATTRIBUTE_WORK_OFFLINE"});
    }
    queue.jobs_waiting = record.cJobs;
    return queue;
}

JobPhase job_phase(DWORD status) {
    if ((status & (JOB_STATUS_DELETING | JOB_STATUS_DELETED)) != 0) return JobPhase::Cancelled;
    if ((status & (JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE)) != 0) return JobPhase::Done;
    if ((status & JOB_STATUS_PAUSED) != 0) return JobPhase::Held;
    if ((status & JOB_STATUS_PRINTING) != 0) return JobPhase::Printing;
    return JobPhase::Waiting;
}

// Windows answers ERROR_INVALID_PARAMETER for a job it no longer has; Wine's spooler,
// which hands a job on as it ends and forgets it, fails without saying why.
bool job_gone(DWORD error) { return error == ERROR_INVALID_PARAMETER || error == ERROR_SUCCESS; }

class WinspoolJob final : public SpoolerJob {
public:
    WinspoolJob(std::string printer, DWORD id) : m_printer(std::move(printer)), m_id(id) {}

    tl::expected<JobFacts, PrinterError> facts() override {
        auto handle = open_printer(m_printer);
        if (!handle) return tl::unexpected(handle.error());
        JobFacts facts;
        ::SetLastError(ERROR_SUCCESS);
        DWORD needed = 0;
        if (!::GetJobW(handle->get(), m_id, 1, nullptr, 0, &needed) && ::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            const DWORD error = ::GetLastError();
            if (!job_gone(error)) return printer_error(PrinterErrorKind::SendFailed, error_text(error));
            facts.phase = JobPhase::Gone;
        } else {
            auto job = spooler_record<JOB_INFO_1W>([&](BYTE* buffer, DWORD size, DWORD* got) {
                return ::GetJobW(handle->get(), m_id, 1, buffer, size, got) != 0;
            });
            if (!job) return tl::unexpected(job.error());
            facts.phase = job_phase(job->front().Status);
            facts.problems = reasons_of(job->front().Status, JOB_PROBLEMS);
        }
        auto queue = read_queue(handle->get());
        if (!queue) return tl::unexpected(queue.error());
        facts.queue = std::move(*queue);
        return facts;
    }

    bool cancel() override {
        auto handle = open_printer(m_printer);
        if (!handle) return false;
        if (::SetJobW(handle->get(), m_id, 0, nullptr, JOB_CONTROL_DELETE)) return true;
        // Refused because the job is gone already: nothing is left to print.
        ::SetLastError(ERROR_SUCCESS);
        DWORD needed = 0;
        return !::GetJobW(handle->get(), m_id, 1, nullptr, 0, &needed) && job_gone(::GetLastError());
    }

private:
    std::string m_printer;
    DWORD m_id;
};

}  // namespace

tl::expected<QueueFacts, PrinterError> spooler_queue(std::string_view printer) {
    auto handle = open_printer(printer);
    if (!handle) return tl::unexpected(handle.error());
    return read_queue(handle->get());
}

SpoolerJobResult spooler_submit_raw(std::string_view printer, std::span<const std::uint8_t> bytes) {
    auto handle = open_printer(printer);
    if (!handle) return tl::unexpected(handle.error());
    Document document(handle->get());
    if (!document.started()) return printer_error(PrinterErrorKind::Refused, last_error_text());
    if (!::StartPagePrinter(handle->get())) return write_failed();
    const bool written = write_all(handle->get(), bytes);
    const DWORD write_error = ::GetLastError();
    ::EndPagePrinter(handle->get());
    // A document the spooler did not finish never reaches the printer whole.
    const bool ended = document.end();
    if (!written) return printer_error(PrinterErrorKind::SendFailed, error_text(write_error));
    if (!ended) return write_failed();
    return std::make_unique<WinspoolJob>(std::string(printer), document.id());
}

std::vector<std::string> spooler_printer_names() {
    constexpr DWORD FLAGS = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD needed = 0;
    DWORD count = 0;
    ::EnumPrintersW(FLAGS, nullptr, 4, nullptr, 0, &needed, &count);
    if (needed == 0) return {};
    // Whole entries, so that the buffer is aligned for them; the names follow the entries.
    std::vector<PRINTER_INFO_4W> buffer(needed / sizeof(PRINTER_INFO_4W) + 1);
    const auto size = static_cast<DWORD>(buffer.size() * sizeof(PRINTER_INFO_4W));
    if (!::EnumPrintersW(FLAGS, nullptr, 4, reinterpret_cast<BYTE*>(buffer.data()), size, &needed, &count)) return {};
    std::vector<std::string> names;
    for (DWORD i = 0; i < count && i < buffer.size(); ++i) {
        if (buffer[i].pPrinterName == nullptr) continue;
        if (auto name = to_utf8_strict(buffer[i].pPrinterName)) names.push_back(std::move(*name));
    }
    return names;
}

}  // namespace qova::platform::windows_backend
