#include "common/strict_json.hpp"

#include <string>
#include <utility>
#include <vector>

namespace qova {

namespace {

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// Builds the value from the parser's events, as nlohmann's own builder does, and stops
// at the first name an object already has.
class StrictBuilder {
public:
    explicit StrictBuilder(Json& root) : m_root(root) {}

    bool null() { return add(Json(nullptr)); }
    bool boolean(bool value) { return add(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return add(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(Json(value)); }
    bool number_float(Json::number_float_t value, const Json::string_t& /*text*/) { return add(Json(value)); }
    bool string(Json::string_t& value) { return add(Json(std::move(value))); }
    bool binary(Json::binary_t& /*value*/) {
        // Only the binary formats produce these; a JSON text never does.
        m_error = "binary value in a JSON text";
        return false;
    }

    bool start_object(std::size_t /*size*/) { return open(Json::object()); }
    bool key(Json::string_t& name) {
        // The previous member is complete by now, so the object holds every earlier name.
        if (m_open.back()->contains(name)) {
            m_error = "duplicate key " + Json(name).dump(-1, ' ', false, Json::error_handler_t::replace);
            return false;
        }
        m_key = std::move(name);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t /*size*/) { return open(Json::array()); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/, const Json::exception& error) {
        // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." without
        // the library's own tag.
        const std::string_view text = error.what();
        const auto tag_end = text.find("] ");
        m_error = std::string(tag_end == std::string_view::npos ? text : text.substr(tag_end + 2));
        return false;
    }

    std::string error() const { return m_error.empty() ? std::string("invalid JSON text") : m_error; }

private:
    // Where the new value goes: the root, the end of the open array, or the open
    // object under the last name. Only the innermost open container grows, so the
    // pointers to the outer ones stay valid.
    Json* place(Json value) {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Json& parent = *m_open.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        Json& slot = parent[m_key];
        slot = std::move(value);
        return &slot;
    }
    bool add(Json value) {
        place(std::move(value));
        return true;
    }
    bool open(Json container) {
        m_open.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        m_open.pop_back();
        return true;
    }

    Json& m_root;
    std::vector<Json*> m_open;
    Json::string_t m_key;
    std::string m_error;
};

}  // namespace

Result<Json> parse_strict_json(std::string_view text) {
    if (text.starts_with(UTF8_BOM)) return fail("a byte order mark before the JSON text");
    Json value;
    StrictBuilder builder(value);
    if (!Json::sax_parse(text, &builder)) return fail(builder.error());
    return value;
}

}  // namespace qova
