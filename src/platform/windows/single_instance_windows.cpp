/*
 * Refuses each request for the single instance guard with an error, so callers here never receive
 * a SingleInstance.
 */
#include "platform/single_instance.hpp"
#include "platform/windows/not_available.hpp"

namespace qova::platform {

// The parameters are unnamed because neither affects the result.
tl::expected<std::unique_ptr<SingleInstance>, InstanceError> acquire_single_instance(std::string_view,
                                                                                     const std::vector<std::string>&) {
    return tl::unexpected(
        InstanceError{InstanceErrorKind::Failed, windows_backend::not_available_text("the single instance guard")});
}

}  // namespace qova::platform
