/*
 * Sends raw bytes to a CUPS queue as one job, then reports on or cancels that job, and lists
 * queues and their state. Submission checks that the queue exists, creates the job, streams the
 * document and hands back a job object holding just the queue name and job id. That object keeps
 * no state of its own: facts and cancellation ask CUPS afresh. Queue state, whether asked for
 * directly or through a job, comes from one shared IPP query whose reason keywords are translated
 * into conditions and levels. Error texts come mostly from CUPS's last-error state, so they must
 * be read before another CUPS call replaces it.
 */
#include <cups/cups.h>

#include <array>
#include <string>
#include <utility>

#include "platform/linux/printer_backends.hpp"

namespace qova::platform::linux_backend {

namespace {

// RFC 8011 5.4.12: printer-state 3 idle, 4 processing, 5 stopped.
constexpr int PRINTER_STOPPED = 5;

// A response CUPS allocated; freed with it.
class Response {
public:
    explicit Response(ipp_t* response) : m_response(response) {}
    ~Response() { ippDelete(m_response); }
    Response(const Response&) = delete;
    Response& operator=(const Response&) = delete;
    ipp_t* get() const { return m_response; }
    // A request that got no answer yields null, so the pointer is tested before the status.
    // Success is a range, not just plain OK: it includes answers where the server ignored or
    // substituted attributes.
    bool ok() const { return m_response != nullptr && ippGetStatusCode(m_response) <= IPP_STATUS_OK_CONFLICTING; }

private:
    ipp_t* m_response;
};

std::string printer_uri(const std::string& printer) {
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s",
                     printer.c_str());
    return uri;
}

// Reads the last error CUPS recorded, so call it directly after the failed request.
tl::unexpected<PrinterError> ipp_failure() {
    const auto kind =
        cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND ? PrinterErrorKind::NotFound : PrinterErrorKind::SendFailed;
    return printer_error(kind, cupsLastErrorString());
}

tl::expected<QueueFacts, PrinterError> read_queue(const std::string& printer) {
    static const std::array<const char*, 4> wanted = {"printer-state", "printer-state-reasons",
                                                      "printer-is-accepting-jobs", "queued-job-count"};
    // cupsDoRequest frees the request whether or not it succeeds, so only the response needs an
    // owner here.
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printer_uri(printer).c_str());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", wanted.size(), nullptr,
                  wanted.data());
    const Response response(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"));
    if (!response.ok()) return ipp_failure();
    // An attribute missing from the answer, or sent with another type, is no error: its field
    // keeps the default QueueFacts gives it.
    QueueFacts queue;
    if (ipp_attribute_t* state = ippFindAttribute(response.get(), "printer-state", IPP_TAG_ENUM)) {
        queue.stopped = ippGetInteger(state, 0) == PRINTER_STOPPED;
    }
    if (ipp_attribute_t* accepting = ippFindAttribute(response.get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN)) {
        queue.accepting = ippGetBoolean(accepting, 0) != 0;
    }
    if (ipp_attribute_t* count = ippFindAttribute(response.get(), "queued-job-count", IPP_TAG_INTEGER)) {
        // Clamped before the cast, because a negative count would wrap to a huge unsigned number;
        // -1 becomes 0.
        queue.jobs_waiting = static_cast<std::size_t>(std::max(0, ippGetInteger(count, 0)));
    }
    if (ipp_attribute_t* reasons = ippFindAttribute(response.get(), "printer-state-reasons", IPP_TAG_KEYWORD)) {
        for (int i = 0; i < ippGetCount(reasons); ++i) {
            const char* keyword = ippGetString(reasons, i, nullptr);
            // IPP sends the keyword "none" when there is nothing to report, so dropping it leaves
            // the list empty for a queue without reasons.
            if (keyword != nullptr && std::string_view(keyword) != "none") queue.reasons.push_back(ipp_reason(keyword));
        }
    }
    return queue;
}

// A state number outside the listed ones counts as Waiting, so it is never mistaken for an ended
// job. Gone has no number here; read_phase returns it when CUPS does not know the job.
JobPhase job_phase(int state) {
    switch (state) {
        case IPP_JSTATE_PENDING:
            return JobPhase::Waiting;
        case IPP_JSTATE_HELD:
            return JobPhase::Held;
        case IPP_JSTATE_PROCESSING:
            return JobPhase::Printing;
        case IPP_JSTATE_STOPPED:
            return JobPhase::Stopped;
        case IPP_JSTATE_CANCELED:
            return JobPhase::Cancelled;
        case IPP_JSTATE_ABORTED:
            return JobPhase::Aborted;
        case IPP_JSTATE_COMPLETED:
            return JobPhase::Done;
        default:
            return JobPhase::Waiting;
    }
}

class CupsJob final : public SpoolerJob {
public:
    CupsJob(std::string printer, int id) : m_printer(std::move(printer)), m_id(id) {}

    // Two separate requests, so the job may move on between them. If either fails, its error is
    // returned and no partial facts are.
    tl::expected<JobFacts, PrinterError> facts() override {
        auto phase = read_phase();
        if (!phase) return tl::unexpected(phase.error());
        auto queue = read_queue(m_printer);
        if (!queue) return tl::unexpected(queue.error());
        return JobFacts{*phase, {}, std::move(*queue)};
    }

    bool cancel() override {
        if (cupsCancelJob2(CUPS_HTTP_DEFAULT, m_printer.c_str(), m_id, 0) == IPP_STATUS_OK) return true;
        // Refused because the job has ended meanwhile: nothing is left to print.
        const auto phase = read_phase();
        // If the phase cannot be read either, the answer is false: the job may still print.
        return phase && (*phase == JobPhase::Cancelled || *phase == JobPhase::Aborted || *phase == JobPhase::Done ||
                         *phase == JobPhase::Gone);
    }

private:
    tl::expected<JobPhase, PrinterError> read_phase() const {
        static const char* const wanted[] = {"job-state"};
        ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printer_uri(m_printer).c_str());
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", m_id);
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 1, nullptr, wanted);
        const Response response(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"));
        if (!response.ok()) {
            // An unknown job is an answer rather than a failure, which lets cancel count it as
            // ended. Other errors go to the caller.
            if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) return JobPhase::Gone;
            return ipp_failure();
        }
        ipp_attribute_t* state = ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM);
        // The request itself succeeded, so CUPS has no error text to offer; the missing
        // attribute's name stands in for it.
        if (state == nullptr) return printer_error(PrinterErrorKind::SendFailed, "job-state");
        return job_phase(ippGetInteger(state, 0));
    }

    std::string m_printer;
    int m_id;
};

}  // namespace

// RFC 8011 5.4.12 and PWG 5100.9: a reason keyword may end in -report, -warning or
// -error; one without a suffix counts as an error.
QueueReason ipp_reason(std::string_view keyword) {
    // Starts from the fallback: an unlisted keyword without a suffix stays Other at Error level.
    // The full keyword is kept as text, suffix included.
    QueueReason reason{QueueCondition::Other, ReasonLevel::Error, std::string(keyword)};
    std::string_view base = keyword;
    for (const auto& [suffix, level] : {std::pair{std::string_view("-report"), ReasonLevel::Report},
                                        std::pair{std::string_view("-warning"), ReasonLevel::Warning},
                                        std::pair{std::string_view("-error"), ReasonLevel::Error}}) {
        // The strict size test keeps a bare "-error" from being stripped to nothing. At most one
        // suffix goes: "media-empty-warning" becomes "media-empty" at Warning level, which the
        // table below turns into PaperOut.
        if (base.size() > suffix.size() && base.substr(base.size() - suffix.size()) == suffix) {
            base.remove_suffix(suffix.size());
            reason.level = level;
            break;
        }
    }
    static const std::pair<std::string_view, QueueCondition> known[] = {
        {"paused", QueueCondition::Paused},
        {"media-empty", QueueCondition::PaperOut},
        {"media-needed", QueueCondition::PaperOut},
        {"media-jam", QueueCondition::PaperJam},
        {"cover-open", QueueCondition::CoverOpen},
        {"door-open", QueueCondition::CoverOpen},
        {"interlock-open", QueueCondition::CoverOpen},
        {"offline", QueueCondition::Offline},
        {"shutdown", QueueCondition::Offline},
        {"moving-to-paused", QueueCondition::Paused},
        {"deactivated", QueueCondition::NotAvailable},
        {"media-low", QueueCondition::SupplyLow},
        {"toner-low", QueueCondition::SupplyLow},
        {"marker-supply-low", QueueCondition::SupplyLow},
        {"marker-waste-almost-full", QueueCondition::SupplyLow},
    };
    for (const auto& [name, condition] : known) {
        // Whole names are compared, not prefixes, so a new keyword needs its own row. Names in the
        // table are unique, so at most one row matches.
        if (base == name) reason.condition = condition;
    }
    return reason;
}

tl::expected<QueueFacts, PrinterError> cups_queue(std::string_view printer) {
    const std::string name(printer);
    // An unknown queue gets CUPS's own explanation from the lookup.
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.c_str(), nullptr);
    if (!dest) return printer_error(PrinterErrorKind::NotFound, cupsLastErrorString());
    // The destination only proves that the queue exists; its contents are not used.
    cupsFreeDests(1, dest);
    return read_queue(name);
}

// One RAW job of one document; once created, the job is either handed over whole or
// cancelled.
SpoolerJobResult cups_submit_raw(std::string_view printer, std::span<const std::uint8_t> bytes) {
    const std::string name(printer);
    // Creating a job for a missing queue only says "No such file or directory", so the
    // queue is looked up first for CUPS's own explanation.
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.c_str(), nullptr);
    if (!dest) return printer_error(PrinterErrorKind::NotFound, cupsLastErrorString());
    cupsFreeDests(1, dest);

    const std::string document(SPOOLER_JOB_NAME);
    const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, name.c_str(), document.c_str(), 0, nullptr);
    // CUPS job ids start at 1, and 0 means that no job was created, so there is nothing to cancel
    // on this path.
    if (job == 0) return printer_error(PrinterErrorKind::Refused, cupsLastErrorString());
    // The last argument marks this as the job's final document, so CUPS need not wait for more.
    bool sent = cupsStartDocument(CUPS_HTTP_DEFAULT, name.c_str(), job, document.c_str(), CUPS_FORMAT_RAW, 1) ==
                HTTP_STATUS_CONTINUE;
    sent = sent && cupsWriteRequestData(CUPS_HTTP_DEFAULT, reinterpret_cast<const char*>(bytes.data()), bytes.size()) ==
                       HTTP_STATUS_CONTINUE;
    const bool finished = cupsFinishDocument(CUPS_HTTP_DEFAULT, name.c_str()) == IPP_STATUS_OK;
    if (sent && finished) return std::make_unique<CupsJob>(name, job);
    // The error is captured before the cancel below, which would overwrite CUPS's last error with
    // its own result.
    auto failure = printer_error(PrinterErrorKind::SendFailed, cupsLastErrorString());
    cupsCancelJob2(CUPS_HTTP_DEFAULT, name.c_str(), job, 0);
    return failure;
}

std::vector<std::string> cups_printer_names() {
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        // An instance is a saved set of options for a queue, such as "lp/draft" for "lp"; listing
        // it would repeat the queue's name.
        if (!dests[i].instance) names.emplace_back(dests[i].name);
    }
    // The array owns the name strings, so it is freed only after they have been copied.
    cupsFreeDests(count, dests);
    return names;
}

}  // namespace qova::platform::linux_backend
