#pragma once

// The per-user application data directory that holds printer.json and
// pin-accounts.json.

#include <filesystem>
#include <functional>

#include "common/result.hpp"

namespace qova::platform {

// Resolves the directory and creates it with any missing parents. The error is the
// platform's own text.
[[nodiscard]] Result<std::filesystem::path> app_data_dir();

// The per-user configuration and cache directories of the application (not created here).
std::filesystem::path app_config_dir();
std::filesystem::path app_cache_dir();

// The diagnostic log a technician reads (its folder is not created here); empty when
// the system names no folder for it.
std::filesystem::path log_file_path();

// The user's folder for downloads (not created here).
std::filesystem::path user_download_dir();

// The path of the running program.
[[nodiscard]] Result<std::filesystem::path> running_executable();

}  // namespace qova::platform

namespace qova {

// How settings code finds its directory; tests hand in a temporary one.
using DataDirResolver = std::function<Result<std::filesystem::path>()>;

}  // namespace qova
