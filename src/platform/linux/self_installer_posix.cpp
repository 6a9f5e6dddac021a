#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/file_replace.hpp"
#include "platform/linux/unique_fd.hpp"
#include "platform/updater_io.hpp"

extern char** environ;

namespace qova::platform {

namespace {

using linux_backend::UniqueFd;

std::string os_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

class LinuxSelfInstaller final : public SelfInstaller {
public:
    LinuxSelfInstaller(std::filesystem::path program, std::vector<std::string> args, StepAside step_aside,
                       std::function<void()> end_process, FateReport report)
        : m_program(std::move(program)),
          m_previous(m_program.parent_path() / ("." + m_program.filename().string() + ".qova-previous")),
          m_marker(update_pending_marker(m_program)),
          m_args(std::move(args)),
          m_step_aside(std::move(step_aside)),
          m_end_process(std::move(end_process)),
          m_report(std::move(report)) {}

    // The new program is written beside the old one, flushed, made executable and then
    // renamed over it in one step: a failure while replacing leaves the installed
    // program as it was. The old program stays under a second name until the new one
    // has confirmed that it runs (window up, listening as the running instance), because
    // a file the kernel refuses to run, or a program that dies at once, must never be
    // left as the only program the shop has.
    tl::expected<void, InstallError> install(std::span<const std::uint8_t> program) override {
        namespace fs = std::filesystem;
        if (auto kept = keep_previous(); !kept) return tl::unexpected(InstallError{InstallStep::Replace, kept.error()});
        const auto executable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec;
        const std::string_view bytes(reinterpret_cast<const char*>(program.data()), program.size());
        if (auto replaced = replace_file_contents(m_program, bytes, executable); !replaced) {
            ::unlink(m_previous.c_str());
            return tl::unexpected(InstallError{InstallStep::Replace, replaced.error()});
        }
        // Whatever is there is from an update that was cut short.
        UniqueFd marker(::open(m_marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        pid_t pid = 0;
        if (auto started = start(&pid); !started) {
            ::unlink(m_marker.c_str());
            std::string detail = started.error();
            if (auto restored = restore_previous(); !restored) detail += "; " + restored.error();
            return tl::unexpected(InstallError{InstallStep::Start, detail});
        }
        // This process has stepped aside but stays until the new program confirms; its
        // window stays up meanwhile, so the till is never without one.
        const NewProgramFate fate = marker.get() >= 0 ? await_confirmation(pid) : NewProgramFate::Confirmed;
        if (fate == NewProgramFate::Confirmed) {
            ::unlink(m_previous.c_str());
            if (m_report) m_report(fate, false);
            m_end_process();
            return {};
        }
        ::unlink(m_marker.c_str());
        const bool restored = restore_previous().has_value();
        if (m_report) m_report(fate, restored);
        // The previous program starts as any program does: nothing holds the running
        // instance's place any more.
        (void)spawn(nullptr);
        m_end_process();
        return {};
    }

    void restart() override {
        if (start(nullptr)) m_end_process();
    }

private:
    // A second name for the installed file, not a copy, where the file system allows:
    // nothing to write, and the running program's own file is what comes back.
    Status keep_previous() {
        ::unlink(m_previous.c_str());  // left by an install that was cut short
        if (::link(m_program.c_str(), m_previous.c_str()) == 0) return {};
        std::error_code error;
        std::filesystem::copy_file(m_program, m_previous, error);
        if (error) return fail(error.message());
        return {};
    }

    // One rename puts the previous program back, so a crash meanwhile leaves one of the
    // two whole programs in place.
    Status restore_previous() {
        if (::rename(m_previous.c_str(), m_program.c_str()) != 0) return fail(os_error("restoring the program"));
        const auto dir_path = m_program.has_parent_path() ? m_program.parent_path() : std::filesystem::path(".");
        UniqueFd dir(::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() >= 0) ::fsync(dir.get());
        return {};
    }

    // The new program confirms by removing the marker; a program that ends first, or
    // says nothing for the whole wait, has not started in any way that helps the shop.
    NewProgramFate await_confirmation(pid_t pid) {
        const auto deadline = std::chrono::steady_clock::now() + UPDATE_CONFIRM_TIMEOUT;
        for (;;) {
            if (::access(m_marker.c_str(), F_OK) != 0 && errno == ENOENT) return NewProgramFate::Confirmed;
            if (::waitpid(pid, nullptr, WNOHANG) == pid) return NewProgramFate::Ended;
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Still silent: it would keep the running instance's place from the program that
        // comes back.
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return NewProgramFate::Silent;
    }

    Status start(pid_t* pid) {
        return m_step_aside([this, pid]() -> Status { return spawn(pid); });
    }

    Status spawn(pid_t* started) {
        std::vector<char*> argv;
        const std::string path = m_program.string();
        argv.push_back(const_cast<char*>(path.c_str()));
        for (auto& arg : m_args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        // glibc's posix_spawn reports a failed exec (ENOEXEC, ENOENT, EACCES) as its
        // own result, so a program the kernel refuses counts as not started.
        if (const int rc = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ); rc != 0) {
            return fail(std::strerror(rc));
        }
        if (started) *started = pid;
        return {};
    }

    std::filesystem::path m_program;
    std::filesystem::path m_previous;
    std::filesystem::path m_marker;
    std::vector<std::string> m_args;
    StepAside m_step_aside;
    std::function<void()> m_end_process;
    FateReport m_report;
};

}  // namespace

std::unique_ptr<SelfInstaller> make_self_installer(std::string program, std::vector<std::string> args,
                                                   StepAside step_aside, std::function<void()> end_process,
                                                   FateReport report) {
    return std::make_unique<LinuxSelfInstaller>(std::move(program), std::move(args), std::move(step_aside),
                                                std::move(end_process), std::move(report));
}

}  // namespace qova::platform
