#pragma once

// URLs as the WHATWG URL Standard defines them: the basic URL parser (without state
// override), the serializer, the URL API's component getters and origins. Every origin
// comparison in the shell goes through this module.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "url/host.hpp"

namespace qova::url {

class Origin {
public:
    static Origin opaque() { return Origin{}; }
    static Origin tuple(std::string scheme, std::string host, std::optional<std::uint16_t> port);

    bool is_opaque() const { return m_opaque; }
    // ASCII serialisation: scheme "://" host, with ":" port only for a non-default
    // port; "null" for an opaque origin.
    std::string serialize() const;

    // Same origin. An opaque origin is never the same as a tuple origin, and since no
    // caller keeps opaque origins around to compare with themselves, never the same as
    // another opaque origin either.
    friend bool operator==(const Origin& a, const Origin& b) {
        return !a.m_opaque && !b.m_opaque && a.m_scheme == b.m_scheme && a.m_host == b.m_host && a.m_port == b.m_port;
    }

private:
    Origin() = default;
    bool m_opaque = true;
    std::string m_scheme;
    std::string m_host;
    std::optional<std::uint16_t> m_port;
};

struct Url {
    std::string scheme;
    std::string username;
    std::string password;
    std::optional<Host> host;
    std::optional<std::uint16_t> port;
    // A URL has either a list of path segments or one opaque path (mailto:, data:, ...).
    bool has_opaque_path = false;
    std::string opaque_path;
    std::vector<std::string> path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool is_special() const;
    std::string href() const;
    // The URL API's getters.
    std::string protocol() const { return scheme + ":"; }
    std::string host_and_port() const;
    std::string hostname() const { return host ? host->text : std::string(); }
    std::string port_text() const { return port ? std::to_string(*port) : std::string(); }
    std::string pathname() const;
    std::string search() const { return query && !query->empty() ? "?" + *query : std::string(); }
    std::string hash() const { return fragment && !fragment->empty() ? "#" + *fragment : std::string(); }
    Origin origin() const;
};

std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

// The basic URL parser. Failure texts name the validation error that stopped parsing.
[[nodiscard]] Result<Url> parse(std::string_view input, const Url* base = nullptr);

}  // namespace qova::url
