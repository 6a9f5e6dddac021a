#include "platform/link_scheme.hpp"
#include "platform/windows/not_available.hpp"

namespace qova::platform {

Status register_link_scheme(std::string_view, std::string_view, std::string_view) {
    return windows_backend::not_available("HKCU link scheme registration");
}

}  // namespace qova::platform
