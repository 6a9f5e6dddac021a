/*
 * Converts one account between its struct and a JSON object. Reading checks the fields in turn and
 * returns the first error, so a bad e-mail is reported before a bad name. Writing puts an explicit
 * null for an absent name or picture, so the object has the same three keys either way.
 */
#include "pin/pin_account.hpp"

#include "common/json_decode.hpp"

namespace qova::pin {

namespace jd = json_decode;

Result<PinAccount> pin_account_from_json(const Json& value) {
    if (!value.is_object()) return fail(jd::invalid_type(value, "struct PinAccount"));
    auto email = jd::required(value, "email", jd::string);
    if (!email) return tl::unexpected(email.error());
    auto name = jd::nullable(value, "name", jd::string);
    if (!name) return tl::unexpected(name.error());
    auto picture = jd::nullable(value, "picture", jd::string);
    if (!picture) return tl::unexpected(picture.error());
    return PinAccount{std::move(*email), std::move(*name), std::move(*picture)};
}

Json pin_account_to_json(const PinAccount& account) {
    Json out = Json::object();
    out["email"] = account.email;
    out["name"] = account.name ? Json(*account.name) : Json(nullptr);
    out["picture"] = account.picture ? Json(*account.picture) : Json(nullptr);
    return out;
}

}  // namespace qova::pin
