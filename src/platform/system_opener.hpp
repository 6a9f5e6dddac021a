#pragma once

#include <memory>
#include <string_view>

#include "common/result.hpp"

namespace qova::platform {

// Hands a URL to the system's default handler for its scheme (browser, mail program,
// ...). The URL goes over as one argument, never through a shell.
class SystemOpener {
public:
    virtual ~SystemOpener() = default;
    // The error is the system's own description of the failure.
    [[nodiscard]] virtual Status open(std::string_view url) = 0;
};

}  // namespace qova::platform

namespace qova::platform {

std::unique_ptr<SystemOpener> make_system_opener();

}  // namespace qova::platform
