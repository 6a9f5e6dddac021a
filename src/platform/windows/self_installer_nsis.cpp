#include <windows.h>

#include <filesystem>
#include <random>
#include <string>

#include "platform/updater_io.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/system_text.hpp"
#include "platform/windows/unique_handle.hpp"

namespace qova::platform {

namespace {

using windows_backend::last_error_text;
using windows_backend::UniqueHandle;

// What makes the installer (dist/windows/installer.nsi) update in place: progress only,
// no questions, then it starts the new program.
constexpr std::wstring_view INSTALLER_UPDATE_SWITCH = L"/UPDATE";

// A name nobody else has in the user's own temporary folder: the file is created only
// if it does not exist yet, so nothing prepared there beforehand is ever run.
tl::expected<std::filesystem::path, std::string> write_new_installer(std::span<const std::uint8_t> bytes) {
    wchar_t temp_dir[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp_dir);
    if (length == 0 || length > MAX_PATH) return fail("no temporary folder: " + last_error_text());
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::filesystem::path path =
            std::filesystem::path(temp_dir) / std::filesystem::u8path(update_download_name(random()));
        UniqueHandle file(
            ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            if (::GetLastError() == ERROR_FILE_EXISTS) continue;
            return fail("writing the installer: " + last_error_text());
        }
        std::size_t written = 0;
        while (written < bytes.size()) {
            const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1U << 20));
            DWORD done = 0;
            if (!::WriteFile(file.get(), bytes.data() + written, piece, &done, nullptr) || done == 0) break;
            written += done;
        }
        const bool complete = written == bytes.size() && ::FlushFileBuffers(file.get());
        std::string error = complete ? std::string() : "writing the installer: " + last_error_text();
        if (!file.reset() && complete) error = "writing the installer: " + last_error_text();
        if (!error.empty()) {
            ::DeleteFileW(path.c_str());
            return fail(error);
        }
        return path;
    }
    return fail("writing the installer: no free name in the temporary folder");
}

Status start_program(const std::filesystem::path& program, const std::vector<std::wstring>& args) {
    std::wstring command_line = windows_backend::quote_argument(program.wstring());
    for (const auto& arg : args) command_line += L" " + windows_backend::quote_argument(arg);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process)) {
        return fail(last_error_text());
    }
    const windows_backend::UniqueHandle thread(process.hThread);
    const windows_backend::UniqueHandle started(process.hProcess);
    return {};
}

// On Windows the running program cannot be overwritten, so an update is the release's
// installer, started in its update mode after this program has stepped aside; the
// installer waits for this program to end, replaces it and starts the new one.
class WindowsSelfInstaller final : public SelfInstaller {
public:
    WindowsSelfInstaller(std::filesystem::path program, std::vector<std::wstring> args, StepAside step_aside,
                         std::function<void()> end_process)
        : m_program(std::move(program)),
          m_args(std::move(args)),
          m_step_aside(std::move(step_aside)),
          m_end_process(std::move(end_process)) {}

    tl::expected<void, InstallError> install(std::span<const std::uint8_t> installer) override {
        auto path = write_new_installer(installer);
        if (!path) return tl::unexpected(InstallError{InstallStep::Replace, path.error()});
        const auto started =
            m_step_aside([&] { return start_program(*path, {std::wstring(INSTALLER_UPDATE_SWITCH)}); });
        if (!started) {
            ::DeleteFileW(path->c_str());
            return tl::unexpected(InstallError{InstallStep::Start, started.error()});
        }
        m_end_process();
        return {};
    }

    void restart() override {
        if (m_step_aside([this] { return start_program(m_program, m_args); })) m_end_process();
    }

private:
    std::filesystem::path m_program;
    std::vector<std::wstring> m_args;
    StepAside m_step_aside;
    std::function<void()> m_end_process;
};

}  // namespace

// The installer, not this program, waits for the new program's confirmation: this one
// must end before its file can be replaced. `report` is not called here.
std::unique_ptr<SelfInstaller> make_self_installer(std::string program, std::vector<std::string> args,
                                                   StepAside step_aside, std::function<void()> end_process,
                                                   FateReport) {
    std::vector<std::wstring> wide_args;
    wide_args.reserve(args.size());
    for (const auto& arg : args) wide_args.push_back(std::filesystem::u8path(arg).wstring());
    return std::make_unique<WindowsSelfInstaller>(std::filesystem::u8path(program), std::move(wide_args),
                                                  std::move(step_aside), std::move(end_process));
}

}  // namespace qova::platform
