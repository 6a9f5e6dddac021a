#pragma once

// WHATWG URL: hosts (domain, IPv4, IPv6, opaque, empty), their parser and serializer.

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qova::url {

enum class HostKind { Domain, Ipv4, Ipv6, Opaque, Empty };

struct Host {
    HostKind kind = HostKind::Empty;
    // The host's serialisation: IPv6 addresses come with their brackets.
    std::string text;

    friend bool operator==(const Host&, const Host&) = default;
};

// `input` is UTF-8 text taken from the URL; `is_opaque` for non-special schemes.
[[nodiscard]] Result<Host> parse_host(std::string_view input, bool is_opaque);

// WHATWG URL: domain to ASCII with beStrict false, through ICU's UTS #46. `domain` is UTF-8,
// already percent-decoded. Exposed for its own tests.
[[nodiscard]] Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace qova::url
