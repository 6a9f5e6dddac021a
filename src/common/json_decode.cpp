/*
 * Checks a JSON value's type before reading it, and words each mismatch through describe() and
 * invalid_type(). The readers do not convert between types, so a number in quotes is not accepted
 * as a number.
 */
#include "common/json_decode.hpp"

namespace qova::json_decode {

std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "boolean " + value.dump();
        case Json::value_t::string:
            return "string " + value.dump();
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return "number " + value.dump();
        case Json::value_t::object:
            // Containers are named without their content, which keeps the error text short however
            // large they are.
            return "an object";
        case Json::value_t::array:
            return "an array";
        default:
            return "an unsupported value";
    }
}

std::string invalid_type(const Json& found, std::string_view expected) {
    return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

Result<std::string> string(const Json& value) {
    if (!value.is_string()) return fail(invalid_type(value, "a string"));
    return value.get<std::string>();
}

Result<bool> boolean(const Json& value) {
    if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

Result<std::uint64_t> unsigned_integer(const Json& value, std::uint64_t max, std::string_view type_name) {
    // True for signed and unsigned storage but not for floats, so 3.0 is refused even though its
    // value is whole.
    if (!value.is_number_integer()) return fail(invalid_type(value, type_name));
    // The sign is tested before the cast: -1 would become 18446744073709551615 and pass when `max`
    // is the full 64-bit range.
    const bool in_range = value.is_number_unsigned() ? value.get<std::uint64_t>() <= max
                                                     : value.get<std::int64_t>() >= 0 &&
                                                           static_cast<std::uint64_t>(value.get<std::int64_t>()) <= max;
    if (!in_range) {
        return fail("invalid value: " + describe(value) + ", expected " + std::string(type_name) + " from 0 to " +
                    std::to_string(max));
    }
    return value.is_number_unsigned() ? value.get<std::uint64_t>()
                                      : static_cast<std::uint64_t>(value.get<std::int64_t>());
}

const Json* member(const Json& object, std::string_view key) {
    // A value that is not an object counts as lacking the key, so required() reports a missing
    // field for it.
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    // The pointer refers into `object` and is valid only while that object lives and is not
    // changed.
    return it == object.end() ? nullptr : &*it;
}

}  // namespace qova::json_decode
