#include <winsock2.h>

#include <chrono>

#include "platform/windows/printer_backends.hpp"

namespace qova::platform::windows_backend {

namespace {

using Clock = std::chrono::steady_clock;

DWORD milliseconds_left(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<DWORD>(left) : 0;
}

// Whether `socket` became readable (or writable) before `deadline`.
bool socket_ready(SOCKET socket, bool readable, Clock::time_point deadline) {
    const DWORD left = milliseconds_left(deadline);
    if (left == 0) return false;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket, &set);
    timeval timeout{static_cast<long>(left / 1000), static_cast<long>((left % 1000) * 1000)};
    const int ready =
        readable ? ::select(0, &set, nullptr, nullptr, &timeout) : ::select(0, nullptr, &set, nullptr, &timeout);
    return ready == 1;
}

// A COM port answers through its read time-out: ReadFile returns with nothing read when
// no byte came within it.
class ComPortQuery final : public PrinterQuery {
public:
    explicit ComPortQuery(HANDLE port) : m_port(port) {}

    std::optional<std::uint8_t> ask(std::span<const std::uint8_t> request, std::chrono::milliseconds wait) override {
        COMMTIMEOUTS job{};
        if (!::GetCommTimeouts(m_port, &job)) return std::nullopt;
        // Only reading waits differently: the job never reads, so the port's own time-outs
        // come back for it even if putting them back failed. The request is three bytes
        // on a port without flow control; it goes out at once.
        COMMTIMEOUTS asking = job;
        asking.ReadIntervalTimeout = 0;
        asking.ReadTotalTimeoutMultiplier = 0;
        asking.ReadTotalTimeoutConstant = static_cast<DWORD>(wait.count());
        if (!::SetCommTimeouts(m_port, &asking)) return std::nullopt;
        const auto answer = exchange(request);
        ::SetCommTimeouts(m_port, &job);
        return answer;
    }

private:
    std::optional<std::uint8_t> exchange(std::span<const std::uint8_t> request) {
        DWORD written = 0;
        if (!::WriteFile(m_port, request.data(), static_cast<DWORD>(request.size()), &written, nullptr) ||
            written != request.size()) {
            return std::nullopt;
        }
        std::uint8_t answer = 0;
        DWORD read = 0;
        if (!::ReadFile(m_port, &answer, 1, &read, nullptr) || read != 1) return std::nullopt;
        return answer;
    }

    HANDLE m_port;
};

class SocketQuery final : public PrinterQuery {
public:
    explicit SocketQuery(SOCKET socket) : m_socket(socket) {}

    std::optional<std::uint8_t> ask(std::span<const std::uint8_t> request, std::chrono::milliseconds wait) override {
        const auto deadline = Clock::now() + wait;
        while (!request.empty()) {
            if (!socket_ready(m_socket, false, deadline)) return std::nullopt;
            const int sent =
                ::send(m_socket, reinterpret_cast<const char*>(request.data()), static_cast<int>(request.size()), 0);
            if (sent == SOCKET_ERROR && ::WSAGetLastError() == WSAEINTR) continue;
            if (sent <= 0) return std::nullopt;
            request = request.subspan(static_cast<std::size_t>(sent));
        }
        for (;;) {
            if (!socket_ready(m_socket, true, deadline)) return std::nullopt;
            char answer = 0;
            const int received = ::recv(m_socket, &answer, 1, 0);
            if (received == 1) return static_cast<std::uint8_t>(answer);
            if (received == SOCKET_ERROR && ::WSAGetLastError() == WSAEINTR) continue;
            return std::nullopt;  // the printer hung up, or the connection failed
        }
    }

private:
    SOCKET m_socket;
};

}  // namespace

bool check_serial_before_job(void* port, const BeforeJob& before_job) {
    if (!before_job) return true;
    // An answer the printer gave to an earlier job's question must not pass for today's.
    ::PurgeComm(port, PURGE_RXCLEAR);
    ComPortQuery printer(port);
    return before_job(printer);
}

void finish_after_check(std::uintptr_t socket) {
    const auto handle = static_cast<SOCKET>(socket);
    ::shutdown(handle, SD_SEND);
    const auto deadline = Clock::now() + LATE_ANSWER_WAIT;
    while (socket_ready(handle, true, deadline)) {
        char dropped[512];
        const int received = ::recv(handle, dropped, sizeof dropped, 0);
        if (received == 0 || (received == SOCKET_ERROR && ::WSAGetLastError() != WSAEINTR)) return;
    }
}

bool check_network_before_job(std::uintptr_t socket, const BeforeJob& before_job) {
    static_assert(sizeof(SOCKET) == sizeof(std::uintptr_t));
    if (!before_job) return true;
    SocketQuery printer(static_cast<SOCKET>(socket));
    return before_job(printer);
}

}  // namespace qova::platform::windows_backend
