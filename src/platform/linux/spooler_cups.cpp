#include <cups/cups.h>

#include <string>

#include "platform/linux/printer_backends.hpp"

namespace qova::platform::linux_backend {

// One RAW job of one document; once created, the job is either finished or cancelled.
PrinterSendResult cups_send_raw(std::string_view printer, std::span<const std::uint8_t> bytes) {
    const std::string name(printer);
    // Creating a job for a missing queue only says "No such file or directory", so the
    // queue is looked up first for CUPS's own explanation.
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.c_str(), nullptr);
    if (!dest) return printer_error(PrinterErrorKind::NotFound, cupsLastErrorString());
    cupsFreeDests(1, dest);

    const std::string document(SPOOLER_JOB_NAME);
    const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, name.c_str(), document.c_str(), 0, nullptr);
    if (job == 0) return printer_error(PrinterErrorKind::Refused, cupsLastErrorString());
    bool sent = cupsStartDocument(CUPS_HTTP_DEFAULT, name.c_str(), job, document.c_str(), CUPS_FORMAT_RAW, 1) ==
                HTTP_STATUS_CONTINUE;
    sent = sent && cupsWriteRequestData(CUPS_HTTP_DEFAULT, reinterpret_cast<const char*>(bytes.data()), bytes.size()) ==
                       HTTP_STATUS_CONTINUE;
    const bool finished = cupsFinishDocument(CUPS_HTTP_DEFAULT, name.c_str()) == IPP_STATUS_OK;
    if (sent && finished) return {};
    cupsCancelJob2(CUPS_HTTP_DEFAULT, name.c_str(), job, 0);
    return printer_error(PrinterErrorKind::SendFailed, cupsLastErrorString());
}

std::vector<std::string> cups_printer_names() {
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        if (!dests[i].instance) names.emplace_back(dests[i].name);
    }
    cupsFreeDests(count, dests);
    return names;
}

}  // namespace qova::platform::linux_backend
