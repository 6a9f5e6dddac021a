#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <string>

#include "platform/windows/com_port.hpp"
#include "platform/windows/printer_backends.hpp"
#include "platform/windows/system_text.hpp"
#include "platform/windows/utf16.hpp"

namespace qova::platform::windows_backend {

namespace {

constexpr std::size_t PIECE = 512;
constexpr DWORD TIME_ALLOWED_MS = 10'000;

// A port that vanished under the job: a USB adapter pulled out, a Bluetooth link lost,
// the far end of a virtual port closed.
bool is_device_gone(DWORD error) {
    switch (error) {
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEVICE_REMOVED:
        case ERROR_GEN_FAILURE:
        case ERROR_BAD_COMMAND:
        case ERROR_IO_DEVICE:
        case ERROR_OPERATION_ABORTED:
        case ERROR_BROKEN_PIPE:
        case ERROR_NOT_READY:
            return true;
        default:
            return false;
    }
}

tl::unexpected<PrinterError> open_failed(DWORD error) {
    return printer_error(PrinterErrorKind::OpenFailed, error_text(error));
}

tl::unexpected<PrinterError> send_failed(DWORD error) {
    if (is_device_gone(error)) return printer_error(PrinterErrorKind::PeerGone, error_text(error));
    return printer_error(PrinterErrorKind::SendFailed, error_text(error));
}

}  // namespace

ComPort::~ComPort() {
    if (m_port && !m_sent) ::PurgeComm(m_port.get(), PURGE_TXABORT | PURGE_TXCLEAR);
    m_port.reset();
    if (m_claimed) ::ReleaseSemaphore(m_claim.get(), 1, nullptr);
}

// Serial drivers let one program hold a port at a time, but not every driver enforces
// it (Wine's do not, nor do some virtual port drivers); two jobs of this program on one
// port are kept apart here as well, by a claim on the port's name.
PrinterSendResult ComPort::claim(std::wstring_view path) {
    std::wstring key(path.substr(path.rfind(L"\\\\.\\", 0) == 0 ? 4 : 0));
    for (auto& c : key) c = c == L'\\' ? L'/' : static_cast<wchar_t>(std::towupper(c));
    const std::wstring name = L"Local\\com.qovashop.pos.desktop.port." + key;
    m_claim = UniqueHandle(::CreateSemaphoreW(nullptr, 1, 1, name.c_str()));
    if (!m_claim) return open_failed(::GetLastError());
    if (::WaitForSingleObject(m_claim.get(), 0) != WAIT_OBJECT_0) {
        return printer_error(PrinterErrorKind::Busy, error_text(ERROR_BUSY));
    }
    m_claimed = true;
    return {};
}

PrinterSendResult ComPort::open(std::string_view name) {
    const auto wide = to_utf16_strict(name);
    if (!wide || wide->empty()) return open_failed(ERROR_INVALID_NAME);
    // COM1 to COM9 also open without the prefix, COM10 and higher only with it.
    const std::wstring path = wide->front() == L'\\' ? *wide : L"\\\\.\\" + *wide;
    if (auto claimed = claim(path); !claimed) return claimed;
    m_port =
        UniqueHandle(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!m_port) {
        const DWORD error = ::GetLastError();
        // A serial driver lets one program hold the port; the next is turned away.
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
            return printer_error(PrinterErrorKind::Busy, error_text(error));
        }
        return open_failed(error);
    }
    // A file, a pipe or the console opens as well; none of them is written to.
    DCB settings{};
    settings.DCBlength = sizeof settings;
    if (::GetFileType(m_port.get()) != FILE_TYPE_CHAR || !::GetCommState(m_port.get(), &settings)) {
        m_port.reset();
        return printer_error(PrinterErrorKind::NotSerialDevice);
    }
    return {};
}

PrinterSendResult ComPort::configure(std::uint32_t baud) {
    // A rate of 0 would tell the port to hang up.
    if (baud == 0) return printer_error(PrinterErrorKind::BadSetting, "0");
    DCB settings{};
    settings.DCBlength = sizeof settings;
    if (!::GetCommState(m_port.get(), &settings)) return open_failed(::GetLastError());
    settings.BaudRate = baud;
    settings.ByteSize = 8;
    settings.Parity = NOPARITY;
    settings.StopBits = ONESTOPBIT;
    settings.fBinary = TRUE;
    settings.fParity = FALSE;
    settings.fOutxCtsFlow = FALSE;
    settings.fOutxDsrFlow = FALSE;
    settings.fDsrSensitivity = FALSE;
    settings.fOutX = FALSE;
    settings.fInX = FALSE;
    settings.fErrorChar = FALSE;
    settings.fNull = FALSE;
    settings.fAbortOnError = FALSE;
    // Printers with a handshake line wired see a ready host.
    settings.fDtrControl = DTR_CONTROL_ENABLE;
    settings.fRtsControl = RTS_CONTROL_ENABLE;
    if (!::SetCommState(m_port.get(), &settings)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED) {
            return printer_error(PrinterErrorKind::BadSetting, std::to_string(baud));
        }
        return open_failed(error);
    }
    // Some drivers take a rate they cannot run at and run at another (Wine's fall back
    // to 38400); a printer at the wrong rate prints garbage.
    DCB applied{};
    applied.DCBlength = sizeof applied;
    if (!::GetCommState(m_port.get(), &applied)) return open_failed(::GetLastError());
    if (applied.BaudRate != baud) return printer_error(PrinterErrorKind::BadSetting, std::to_string(baud));
    COMMTIMEOUTS timeouts{};
    timeouts.ReadTotalTimeoutConstant = TIME_ALLOWED_MS;
    timeouts.WriteTotalTimeoutConstant = TIME_ALLOWED_MS;
    if (!::SetCommTimeouts(m_port.get(), &timeouts)) return open_failed(::GetLastError());
    return {};
}

PrinterSendResult ComPort::write(std::span<const std::uint8_t> bytes) {
    for (std::size_t offset = 0; offset < bytes.size(); offset += PIECE) {
        const auto piece = bytes.subspan(offset, std::min(PIECE, bytes.size() - offset));
        DWORD written = 0;
        if (!::WriteFile(m_port.get(), piece.data(), static_cast<DWORD>(piece.size()), &written, nullptr)) {
            return send_failed(::GetLastError());
        }
        // A serial write returns short only when the write time-out ran out.
        if (written != piece.size()) return printer_error(PrinterErrorKind::TimedOut);
    }
    return {};
}

PrinterSendResult ComPort::flush() {
    if (!::FlushFileBuffers(m_port.get())) return send_failed(::GetLastError());
    m_sent = true;
    return {};
}

PrinterSendResult serial_send(std::string_view port_name, std::uint32_t baud, std::span<const std::uint8_t> bytes,
                              const BeforeJob& before_job) {
    ComPort port;
    if (auto opened = port.open(port_name); !opened) return opened;
    if (auto configured = port.configure(baud); !configured) return configured;
    if (!check_serial_before_job(port.handle(), before_job)) return printer_error(PrinterErrorKind::HeldBack);
    if (auto written = port.write(bytes); !written) return written;
    return port.flush();
}

}  // namespace qova::platform::windows_backend
