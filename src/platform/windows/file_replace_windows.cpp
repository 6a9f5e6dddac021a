#include "platform/file_replace.hpp"
#include "platform/windows/not_available.hpp"

namespace qova::platform {

Status replace_file_contents(const std::filesystem::path&, std::string_view, std::filesystem::perms) {
    return windows_backend::not_available("MoveFileExW");
}

void remove_interrupted_saves(const std::filesystem::path&) noexcept {}

}  // namespace qova::platform
