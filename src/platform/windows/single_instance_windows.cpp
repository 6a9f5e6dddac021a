#include "platform/single_instance.hpp"
#include "platform/windows/not_available.hpp"

namespace qova::platform {

Result<std::unique_ptr<SingleInstance>> acquire_single_instance(std::string_view, const std::vector<std::string>&) {
    return windows_backend::not_available("the single instance guard");
}

}  // namespace qova::platform
