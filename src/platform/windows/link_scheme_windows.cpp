/*
 * Answers link scheme registration with not_available's status, ignoring both arguments and
 * registering nothing itself.
 */
#include "platform/link_scheme.hpp"
#include "platform/windows/not_available.hpp"

namespace qova::platform {

Status register_link_scheme(std::string_view, const AppEntry&) {
    return windows_backend::not_available("HKCU link scheme registration");
}

}  // namespace qova::platform
