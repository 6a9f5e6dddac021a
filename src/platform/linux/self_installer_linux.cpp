/*
 * Replaces the installed program file and hands over to a fresh process. install swaps the file,
 * starts the new program and then ends this process; restart does the last two steps with the file
 * as it is. Both go through start, and the end callback runs only after a successful spawn, so a
 * failed start leaves this process running.
 */
#include <spawn.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/file_replace.hpp"
#include "platform/updater_io.hpp"

extern char** environ;

namespace qova::platform {

namespace {

class LinuxSelfInstaller final : public SelfInstaller {
public:
    LinuxSelfInstaller(std::filesystem::path program, std::vector<std::string> args, std::function<void()> before_start,
                       std::function<void()> end_process)
        : m_program(std::move(program)),
          m_args(std::move(args)),
          m_before_start(std::move(before_start)),
          m_end_process(std::move(end_process)) {}

    // The new program is written beside the old one, flushed, made executable and then
    // renamed over it in one step: a failure at any point leaves the installed program
    // as it was.
    tl::expected<void, InstallError> install(std::span<const std::uint8_t> program) override {
        namespace fs = std::filesystem;
        // Mode 0755: the owner may write, everyone may read and run it.
        const auto executable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec;
        const std::string_view bytes(reinterpret_cast<const char*>(program.data()), program.size());
        if (auto replaced = replace_file_contents(m_program, bytes, executable); !replaced) {
            return tl::unexpected(InstallError{InstallStep::Replace, replaced.error()});
        }
        // The new file is already in place here, so a Start error, unlike a Replace error, means
        // that the installed program has changed.
        if (auto started = start(); !started) return tl::unexpected(InstallError{InstallStep::Start, started.error()});
        m_end_process();
        return {};
    }

    void restart() override {
        if (start()) m_end_process();
    }

private:
    Status start() {
        // Runs before each spawn attempt, so its effects stand even when the spawn then fails.
        m_before_start();
        std::vector<char*> argv;
        // argv holds bare pointers into this string and into m_args, so both must stay unchanged
        // until posix_spawn returns. One argument "-x" gives path, "-x", null.
        const std::string path = m_program.string();
        argv.push_back(const_cast<char*>(path.c_str()));
        for (auto& arg : m_args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        // posix_spawn returns its error number instead of setting errno, hence strerror(rc).
        if (const int rc = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ); rc != 0) {
            return fail(std::strerror(rc));
        }
        return {};
    }

    std::filesystem::path m_program;
    std::vector<std::string> m_args;
    std::function<void()> m_before_start;
    std::function<void()> m_end_process;
};

}  // namespace

std::unique_ptr<SelfInstaller> make_self_installer(std::string program, std::vector<std::string> args,
                                                   std::function<void()> before_start,
                                                   std::function<void()> end_process) {
    return std::make_unique<LinuxSelfInstaller>(std::move(program), std::move(args), std::move(before_start),
                                                std::move(end_process));
}

}  // namespace qova::platform
