#pragma once

// Where a download from the cashier's pages is saved: in the user's download folder,
// under a plain file name of the page's choosing, never over a file that is there.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace qova::shell {

// The last path segment of `suggested`, without control characters, leading dots or
// spaces, and at most 200 bytes (cut where a UTF-8 character begins); "unduhan" when
// nothing is left.
std::string safe_download_name(std::string_view suggested);

// `dir`/`name`, or the first of "stem (1).ext", "stem (2).ext", ... that `exists` says is
// free.
std::filesystem::path free_download_path(const std::filesystem::path& dir, const std::string& name,
                                         const std::function<bool(const std::filesystem::path&)>& exists);

}  // namespace qova::shell
