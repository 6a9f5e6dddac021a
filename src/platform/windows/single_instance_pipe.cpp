// One running shell per user and session. Launches take a named mutex of the session
// before they look for a running instance, so that two of them never both become it.
// The running instance owns a named pipe that only its own user may open; a second
// launch sends its arguments through it and waits for the answer.
//
// A pipe rather than WM_COPYDATA: any program on the desktop, of any user, can find a
// window by its class name and send it messages, while a pipe carries a security
// descriptor that admits the one user, refuses remote clients, and tells the launch who
// owns it, so that a pipe another user created first under the name is never spoken to.

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/result.hpp"
#include "platform/gui.hpp"
#include "platform/shared/single_instance_exchange.hpp"
#include "platform/single_instance.hpp"
#include "platform/windows/system_text.hpp"
#include "platform/windows/unique_handle.hpp"
#include "platform/windows/utf16.hpp"

namespace qova::platform {

namespace {

using windows_backend::error_text;
using windows_backend::LocalMemory;
using windows_backend::UniqueHandle;
using Clock = std::chrono::steady_clock;

using namespace instance_exchange;

// After its answer, the running instance waits this long for the launch to read it and
// hang up: disconnecting first would throw the answer away.
constexpr auto HANG_UP_WAIT = std::chrono::seconds(1);
// Longer than any launch holds the launch mutex (its wait for an answer).
constexpr auto LAUNCH_MUTEX_WAIT = std::chrono::seconds(30);
constexpr DWORD PIPE_BUFFER = 64 * 1024;
constexpr char ANSWER = '1';

std::string os_error(const std::string& what) { return what + ": " + windows_backend::last_error_text(); }

DWORD ms_until(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(left, 0));
}

// The user this process runs as: its SID, and the SID in its text form for names.
struct User {
    std::vector<std::uint8_t> sid;
    std::wstring sid_text;
    PSID psid() { return sid.data(); }
};

Result<User> current_user() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return fail(os_error("OpenProcessToken"));
    const UniqueHandle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<std::uint8_t> buffer(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        return fail(os_error("GetTokenInformation"));
    }
    const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
    User user;
    const auto* bytes = static_cast<const std::uint8_t*>(sid);
    user.sid.assign(bytes, bytes + ::GetLengthSid(sid));
    LocalMemory<wchar_t*> text;
    if (!::ConvertSidToStringSidW(sid, text.out())) return fail(os_error("ConvertSidToStringSidW"));
    user.sid_text = text.get();
    return user;
}

// Owned by the user, and open to nobody else (a protected DACL: nothing inherited).
Result<std::shared_ptr<LocalMemory<PSECURITY_DESCRIPTOR>>> user_only_descriptor(const User& user) {
    const std::wstring sddl = L"O:" + user.sid_text + L"D:P(A;;GA;;;" + user.sid_text + L")";
    auto descriptor = std::make_shared<LocalMemory<PSECURITY_DESCRIPTOR>>();
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, descriptor->out(),
                                                                nullptr)) {
        return fail(os_error("ConvertStringSecurityDescriptorToSecurityDescriptorW"));
    }
    return descriptor;
}

// Holds the launch mutex; released with this object, on the thread that took it.
class LaunchLock {
public:
    LaunchLock() = default;
    ~LaunchLock() { release(); }
    LaunchLock(const LaunchLock&) = delete;
    LaunchLock& operator=(const LaunchLock&) = delete;

    // False when another launch held it for longer than any launch should.
    Result<bool> take(const std::wstring& name, SECURITY_ATTRIBUTES& security) {
        UniqueHandle mutex(::CreateMutexW(&security, FALSE, name.c_str()));
        if (!mutex) return fail(os_error("CreateMutexW"));
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(LAUNCH_MUTEX_WAIT).count();
        switch (::WaitForSingleObject(mutex.get(), static_cast<DWORD>(wait))) {
            case WAIT_OBJECT_0:
            case WAIT_ABANDONED:  // its holder ended without letting go: the launch it made is over
                m_mutex = std::move(mutex);
                return true;
            case WAIT_TIMEOUT:
                return false;
            default:
                return fail(os_error("WaitForSingleObject"));
        }
    }
    void release() {
        if (m_mutex) ::ReleaseMutex(m_mutex.get());
        m_mutex.reset();
    }

private:
    UniqueHandle m_mutex;
};

enum class Wait { Signalled, TimedOut, Stopped };

Wait wait_for(HANDLE event, HANDLE stop, DWORD milliseconds) {
    const HANDLE handles[] = {event, stop};
    const DWORD count = stop != nullptr ? 2 : 1;
    const DWORD waited = ::WaitForMultipleObjects(count, handles, FALSE, milliseconds);
    if (waited == WAIT_OBJECT_0) return Wait::Signalled;
    return waited == WAIT_OBJECT_0 + 1 ? Wait::Stopped : Wait::TimedOut;
}

enum class Io { Done, TimedOut, Stopped, Broken };

bool hung_up(DWORD code) {
    return code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED;
}

// Reads or writes all of `data` before `deadline`; `stop`, when given, ends the wait.
Result<Io> transfer(HANDLE pipe, bool write, char* data, DWORD size, Clock::time_point deadline, HANDLE stop) {
    const UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return fail(os_error("CreateEventW"));
    while (size > 0) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = event.get();
        const BOOL started = write ? ::WriteFile(pipe, data, size, nullptr, &overlapped)
                                   : ::ReadFile(pipe, data, size, nullptr, &overlapped);
        if (!started) {
            const DWORD code = ::GetLastError();
            if (hung_up(code)) return Io::Broken;
            if (code != ERROR_IO_PENDING) return fail(os_error(write ? "WriteFile" : "ReadFile"));
            const Wait waited = wait_for(event.get(), stop, ms_until(deadline));
            if (waited != Wait::Signalled) {
                DWORD ignored = 0;
                ::CancelIoEx(pipe, &overlapped);
                ::GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
                return waited == Wait::TimedOut ? Io::TimedOut : Io::Stopped;
            }
        }
        DWORD done = 0;
        if (!::GetOverlappedResult(pipe, &overlapped, &done, FALSE)) {
            if (hung_up(::GetLastError())) return Io::Broken;
            return fail(os_error("GetOverlappedResult"));
        }
        if (done == 0) return Io::Broken;
        data += done;
        size -= done;
    }
    return Io::Done;
}

Result<Io> write_all(HANDLE pipe, std::string_view data, Clock::time_point deadline, HANDLE stop = nullptr) {
    std::string copy(data);
    return transfer(pipe, true, copy.data(), static_cast<DWORD>(copy.size()), deadline, stop);
}

Result<Io> read_exactly(HANDLE pipe, char* data, DWORD size, Clock::time_point deadline, HANDLE stop = nullptr) {
    return transfer(pipe, false, data, size, deadline, stop);
}

// What a launch sends: the length of the text as four little-endian bytes, then the
// arguments' text.
std::string encode_message(const std::vector<std::string>& args) {
    // Windows has no activation token: the launch allows the running instance to take the
    // foreground instead.
    const std::string text = encode_launch(SecondLaunch{args, {}});
    const auto length = static_cast<std::uint32_t>(text.size());
    std::string message;
    for (int shift = 0; shift < 32; shift += 8) message += static_cast<char>((length >> shift) & 0xFF);
    return message + text;
}

std::uint32_t decode_length(const unsigned char (&bytes)[4]) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The names both sides derive: the same user in the same session meets the same
// instance; another user, or the same user in another session, has its own.
struct Names {
    std::wstring pipe;
    std::wstring launch_mutex;
};

Names names_for(std::string_view identifier, const User& user) {
    DWORD session = 0;
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
    const std::wstring base =
        windows_backend::to_utf16(identifier) + L"." + user.sid_text + L"." + std::to_wstring(session);
    return {L"\\\\.\\pipe\\" + base, L"Local\\" + base + L".launch"};
}

Result<UniqueHandle> create_pipe_instance(const std::wstring& name, SECURITY_ATTRIBUTES& security, bool first) {
    const DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    const DWORD pipe_mode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
    // As many instances as connections served at once: further launches wait for one.
    UniqueHandle pipe(
        ::CreateNamedPipeW(name.c_str(), open_mode, pipe_mode, MAX_WAITING, PIPE_BUFFER, PIPE_BUFFER, 0, &security));
    if (!pipe) return fail(os_error("CreateNamedPipeW"));
    return pipe;
}

// One second launch's arguments on their way to the UI thread. The connection gives
// up on them after a while; once it has, the UI thread must not take them, since the
// launch has been told that nobody answered.
struct Delivery {
    std::mutex mutex;
    bool taken = false;
    bool abandoned = false;
    UniqueHandle taken_event{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

using Callback = std::function<void(SecondLaunch)>;

class WindowsSingleInstance final : public SingleInstance {
public:
    WindowsSingleInstance(Names names, std::shared_ptr<LocalMemory<PSECURITY_DESCRIPTOR>> descriptor,
                          UniqueHandle first_pipe, UniqueHandle stop)
        : m_names(std::move(names)),
          m_descriptor(std::move(descriptor)),
          m_first_pipe(std::move(first_pipe)),
          m_stop(std::move(stop)) {}
    ~WindowsSingleInstance() override { stop_listening(); }
    WindowsSingleInstance(const WindowsSingleInstance&) = delete;
    WindowsSingleInstance& operator=(const WindowsSingleInstance&) = delete;

    void listen(Gui& gui, Callback on_second_instance) override {
        std::lock_guard lock(m_mutex);
        if (m_stopping || m_gui != nullptr) return;
        m_gui = &gui;
        m_callback = std::make_shared<Callback>(std::move(on_second_instance));
        spawn_worker();
    }

    // The successor is started while this process holds the launch mutex: its own
    // launch waits for the mutex and only then looks for the pipe. By then either this
    // one has closed every instance of its pipe, so that the name is free and the
    // successor takes over, or the start failed and this one serves as before.
    Status make_way_for(const std::function<Status()>& start) override {
        SECURITY_ATTRIBUTES security = attributes();
        LaunchLock lock;
        auto taken = lock.take(m_names.launch_mutex, security);
        if (!taken) return tl::unexpected(taken.error());
        if (!*taken) return fail("another launch holds the launch mutex");
        if (auto started = start(); !started) return started;
        stop_listening();
        return {};
    }

private:
    SECURITY_ATTRIBUTES attributes() const {
        return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), m_descriptor->get(), FALSE};
    }

    // Called with m_mutex held. One worker per pipe instance; a new one starts when none
    // is left waiting for a connection, up to the limit.
    void spawn_worker() {
        if (m_stopping || m_workers.size() >= MAX_WAITING) return;
        ++m_idle;
        m_workers.emplace_back([this] { serve(); });
    }

    void stop_listening() {
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            workers = std::move(m_workers);
        }
        ::SetEvent(m_stop.get());
        for (auto& worker : workers) worker.join();
        m_first_pipe.reset();
    }

    Result<UniqueHandle> take_pipe() {
        {
            std::lock_guard lock(m_mutex);
            if (m_first_pipe) return std::move(m_first_pipe);
        }
        SECURITY_ATTRIBUTES security = attributes();
        return create_pipe_instance(m_names.pipe, security, false);
    }

    void serve() {
        auto pipe = take_pipe();
        if (!pipe) {
            std::lock_guard lock(m_mutex);
            --m_idle;
            return;
        }
        for (;;) {
            const Wait connected = accept(pipe->get());
            if (connected == Wait::Stopped) return;
            {
                std::lock_guard lock(m_mutex);
                --m_idle;
                if (m_idle == 0) spawn_worker();
            }
            if (connected == Wait::Signalled) serve_connection(pipe->get());
            ::DisconnectNamedPipe(pipe->get());
            std::lock_guard lock(m_mutex);
            ++m_idle;
        }
    }

    // Waits for a launch to connect. TimedOut stands for a connection that failed, to
    // be dropped; a pipe that cannot take connections at all waits for the stop, keeping
    // the name, so that launches see an instance that does not answer, not none.
    Wait accept(HANDLE pipe) {
        const UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        OVERLAPPED overlapped{};
        overlapped.hEvent = event.get();
        if (event && ::ConnectNamedPipe(pipe, &overlapped)) return Wait::Signalled;
        const DWORD code = event ? ::GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
        if (code == ERROR_PIPE_CONNECTED) return Wait::Signalled;
        if (code == ERROR_NO_DATA) return Wait::TimedOut;  // the launch came and went
        if (code != ERROR_IO_PENDING) {
            ::WaitForSingleObject(m_stop.get(), INFINITE);
            return Wait::Stopped;
        }
        if (wait_for(event.get(), m_stop.get(), INFINITE) == Wait::Stopped) {
            DWORD ignored = 0;
            ::CancelIoEx(pipe, &overlapped);
            ::GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
            return Wait::Stopped;
        }
        DWORD ignored = 0;
        return ::GetOverlappedResult(pipe, &overlapped, &ignored, FALSE) ? Wait::Signalled : Wait::TimedOut;
    }

    // Reads one launch's arguments, hands them to the UI thread and answers once that
    // has taken them. A launch that does not send them in time is closed unanswered.
    void serve_connection(HANDLE pipe) {
        const auto connected = Clock::now();
        unsigned char length_bytes[4] = {};
        auto read = read_exactly(pipe, reinterpret_cast<char*>(length_bytes), sizeof length_bytes,
                                 connected + ARGUMENTS_DEADLINE, m_stop.get());
        if (!read || *read != Io::Done) return;
        const std::uint32_t length = decode_length(length_bytes);
        std::optional<SecondLaunch> launch;
        if (length <= MAX_MESSAGE) {
            std::string text(length, '\0');
            read = read_exactly(pipe, text.data(), length, connected + ARGUMENTS_DEADLINE, m_stop.get());
            if (!read || *read != Io::Done) return;
            launch = decode_launch(text);
        }
        // A message that is too long or not an array is answered all the same, so that
        // its sender does not try again.
        if (launch && !hand_to_ui(std::move(*launch), connected + ANSWER_WAIT)) return;
        const auto answered = Clock::now() + HANG_UP_WAIT;
        if (auto written = write_all(pipe, std::string(1, ANSWER), answered, m_stop.get());
            !written || *written != Io::Done) {
            return;
        }
        char ignored = 0;
        (void)read_exactly(pipe, &ignored, 1, answered, m_stop.get());
    }

    bool hand_to_ui(SecondLaunch launch, Clock::time_point deadline) {
        auto delivery = std::make_shared<Delivery>();
        if (!delivery->taken_event) return false;
        m_gui->post([delivery, callback = m_callback, launch = std::move(launch)]() mutable {
            {
                std::lock_guard lock(delivery->mutex);
                if (delivery->abandoned) return;
                delivery->taken = true;
            }
            ::SetEvent(delivery->taken_event.get());
            (*callback)(std::move(launch));
        });
        (void)wait_for(delivery->taken_event.get(), m_stop.get(), ms_until(deadline));
        std::lock_guard lock(delivery->mutex);
        if (!delivery->taken) delivery->abandoned = true;
        return delivery->taken;
    }

    Names m_names;
    std::shared_ptr<LocalMemory<PSECURITY_DESCRIPTOR>> m_descriptor;
    std::mutex m_mutex;
    UniqueHandle m_first_pipe;
    UniqueHandle m_stop;
    bool m_stopping = false;
    std::size_t m_idle = 0;
    std::vector<std::thread> m_workers;
    Gui* m_gui = nullptr;
    std::shared_ptr<Callback> m_callback;
};

Result<bool> owned_by(HANDLE pipe, User& user) {
    PSID owner = nullptr;
    LocalMemory<PSECURITY_DESCRIPTOR> descriptor;
    const DWORD code = ::GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                         nullptr, descriptor.out());
    if (code != ERROR_SUCCESS) return fail("GetSecurityInfo: " + error_text(code));
    return owner != nullptr && ::EqualSid(owner, user.psid());
}

// One connection: open, check the owner, send, wait for the answer, all before `deadline`.
Result<Handover> try_hand_over(const std::wstring& name, User& user, std::string_view message,
                               Clock::time_point deadline) {
    for (;;) {
        // Identification only: the running instance may learn who calls, not act as it.
        UniqueHandle pipe(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                        nullptr));
        if (!pipe) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_FILE_NOT_FOUND) return Handover::NobodyListening;
            if (code == ERROR_ACCESS_DENIED) return Handover::OtherUser;
            if (code != ERROR_PIPE_BUSY) return fail("CreateFileW: " + error_text(code));
            // Every instance of the pipe is serving a launch: wait for one to come free.
            const DWORD left = ms_until(deadline);
            if (left == 0) return Handover::NotAnswering;
            if (!::WaitNamedPipeW(name.c_str(), left)) {
                const DWORD waited = ::GetLastError();
                if (waited == ERROR_FILE_NOT_FOUND) return Handover::NobodyListening;
                if (waited == ERROR_SEM_TIMEOUT || Clock::now() >= deadline) return Handover::NotAnswering;
            }
            continue;
        }
        auto ours = owned_by(pipe.get(), user);
        if (!ours) return tl::unexpected(ours.error());
        if (!*ours) return Handover::OtherUser;
        // This launch was started by the program the person is using, so it may set the
        // foreground; the running instance, in the background, may not. The right is
        // passed on before the arguments, which the running instance acts on at once.
        // Without it the window only flashes on the taskbar: not worth failing over.
        if (ULONG server = 0; ::GetNamedPipeServerProcessId(pipe.get(), &server)) {
            ::AllowSetForegroundWindow(server);
        }
        auto written = write_all(pipe.get(), message, deadline);
        if (!written) return tl::unexpected(written.error());
        if (*written == Io::TimedOut) return Handover::NotAnswering;
        if (*written != Io::Done) return Handover::ClosedUnanswered;
        char answer = 0;
        auto read = read_exactly(pipe.get(), &answer, 1, deadline);
        if (!read) return tl::unexpected(read.error());
        if (*read == Io::TimedOut) return Handover::NotAnswering;
        return *read == Io::Done && answer == ANSWER ? Handover::Delivered : Handover::ClosedUnanswered;
    }
}

Result<Handover> hand_over(const std::wstring& name, User& user, const std::vector<std::string>& args) {
    const std::string message = encode_message(args);
    return hand_over_within_wait(
        [&](Clock::time_point deadline) { return try_hand_over(name, user, message, deadline); });
}

}  // namespace

tl::expected<std::unique_ptr<SingleInstance>, InstanceError> acquire_single_instance(
    std::string_view identifier, const std::vector<std::string>& args) {
    auto user = current_user();
    if (!user) return failed(user.error());
    auto descriptor = user_only_descriptor(*user);
    if (!descriptor) return failed(descriptor.error());
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), (*descriptor)->get(), FALSE};
    Names names = names_for(identifier, *user);

    LaunchLock lock;
    auto taken = lock.take(names.launch_mutex, security);
    if (!taken) return failed(taken.error());
    if (!*taken) return tl::unexpected(InstanceError{InstanceErrorKind::NotAnswering, {}});

    auto handed = hand_over(names.pipe, *user, args);
    if (!handed) return failed(handed.error());
    if (auto ended = handover_result(*handed, windows_backend::to_utf8(names.pipe))) return std::move(*ended);

    // The first instance of the pipe claims its name; from here on launches find this
    // process, and wait for it to listen.
    auto pipe = create_pipe_instance(names.pipe, security, true);
    if (!pipe) return failed(pipe.error());
    UniqueHandle stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop) return failed(os_error("CreateEventW"));
    return std::unique_ptr<SingleInstance>(
        new WindowsSingleInstance(std::move(names), std::move(*descriptor), std::move(*pipe), std::move(stop)));
}

}  // namespace qova::platform
