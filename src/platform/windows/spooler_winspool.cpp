#include <windows.h>
// After windows.h, which it needs.
#include <winspool.h>

#include <algorithm>
#include <string>
#include <utility>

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
        m_started = ::StartDocPrinterW(printer, 1, reinterpret_cast<BYTE*>(&info)) != 0;
    }
    ~Document() {
        if (m_started) ::EndDocPrinter(m_printer);
    }
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    bool started() const { return m_started; }
    // Ends the document now; false when the spooler did not take it as finished.
    bool end() { return std::exchange(m_started, false) && ::EndDocPrinter(m_printer) != 0; }

private:
    HANDLE m_printer;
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

}  // namespace

PrinterSendResult spooler_send_raw(std::string_view printer, std::span<const std::uint8_t> bytes) {
    const auto name = to_utf16_strict(printer);
    if (!name) return printer_error(PrinterErrorKind::NotFound, error_text(ERROR_INVALID_PRINTER_NAME));
    PrinterHandle handle;
    if (!::OpenPrinterW(const_cast<wchar_t*>(name->c_str()), handle.out(), nullptr)) {
        return printer_error(PrinterErrorKind::NotFound, last_error_text());
    }
    Document document(handle.get());
    if (!document.started()) return printer_error(PrinterErrorKind::Refused, last_error_text());
    if (!::StartPagePrinter(handle.get())) return write_failed();
    const bool written = write_all(handle.get(), bytes);
    const DWORD write_error = ::GetLastError();
    ::EndPagePrinter(handle.get());
    // A document the spooler did not finish never reaches the printer whole.
    const bool ended = document.end();
    if (!written) return printer_error(PrinterErrorKind::SendFailed, error_text(write_error));
    if (!ended) return write_failed();
    return {};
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
