#pragma once

// Typed reads of JSON values. Every failure says what was expected and what was found,
// so that a caller can pass it on to the page unchanged.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace qova::json_decode {

// "string \"abc\"", "number 300", "boolean true", "null", "an object", "an array".
std::string describe(const Json& value);

std::string invalid_type(const Json& found, std::string_view expected);

[[nodiscard]] Result<std::string> string(const Json& value);
[[nodiscard]] Result<bool> boolean(const Json& value);
[[nodiscard]] Result<std::uint64_t> unsigned_integer(const Json& value, std::uint64_t max, std::string_view type_name);

template <class Int>
[[nodiscard]] Result<Int> unsigned_as(const Json& value, std::string_view type_name) {
    auto number = unsigned_integer(value, std::numeric_limits<Int>::max(), type_name);
    if (!number) return tl::unexpected(number.error());
    return static_cast<Int>(*number);
}

// The member `key` of an object: nullptr when absent.
const Json* member(const Json& object, std::string_view key);

// A required member decoded with `decode`; a missing key reads "missing field `key`".
template <class Decode>
[[nodiscard]] auto required(const Json& object, std::string_view key, Decode decode) -> decltype(decode(object)) {
    const Json* value = member(object, key);
    if (!value) return fail("missing field `" + std::string(key) + "`");
    return decode(*value);
}

// A member with a default: absent gives `fallback`; null is decoded like any value.
template <class T, class Decode>
[[nodiscard]] Result<T> with_default(const Json& object, std::string_view key, T fallback, Decode decode) {
    const Json* value = member(object, key);
    if (!value) return fallback;
    auto decoded = decode(*value);
    if (!decoded) return tl::unexpected(decoded.error());
    return T(std::move(*decoded));
}

// A member that may be absent or null, both meaning none.
template <class Decode>
[[nodiscard]] auto nullable(const Json& object, std::string_view key, Decode decode)
    -> Result<std::optional<typename decltype(decode(object))::value_type>> {
    const Json* value = member(object, key);
    if (!value || value->is_null()) return std::nullopt;
    auto decoded = decode(*value);
    if (!decoded) return tl::unexpected(decoded.error());
    return std::move(*decoded);
}

}  // namespace qova::json_decode
