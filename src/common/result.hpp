#pragma once

// Errors travel as values: every fallible operation returns either its value or the
// text to show (for the cashier: Indonesian; for lower layers: their own wording).
// Switching to std::expected later only touches this header.

#include <string>
#include <tl/expected.hpp>
#include <utility>

namespace qova {

template <class T>
using Result = tl::expected<T, std::string>;

using Status = Result<void>;

inline tl::unexpected<std::string> fail(std::string message) { return tl::unexpected<std::string>(std::move(message)); }

}  // namespace qova
