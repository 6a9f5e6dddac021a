#pragma once

// One remembered PIN account and its JSON form.

#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/result.hpp"

namespace qova::pin {

struct PinAccount {
    std::string email;
    std::optional<std::string> name;
    std::optional<std::string> picture;

    friend bool operator==(const PinAccount&, const PinAccount&) = default;
};

// Unknown keys are ignored; a missing or null name or picture is none; the e-mail
// must be text.
[[nodiscard]] Result<PinAccount> pin_account_from_json(const Json& value);
Json pin_account_to_json(const PinAccount& account);

}  // namespace qova::pin
