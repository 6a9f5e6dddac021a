#include "url/url.hpp"

#include "url/percent_encoding.hpp"
#include "url/unicode.hpp"

namespace qova::url {

namespace {

constexpr char32_t END = 0xFFFFFFFF;

enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

bool is_windows_drive_letter(std::u32string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::u32string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char32_t third = s[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
    return out;
}

bool is_single_dot(std::string_view s) { return s == "." || ascii_lower(s) == "%2e"; }

bool is_double_dot(std::string_view s) {
    const auto lower = ascii_lower(s);
    return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

void copy_authority(Url& url, const Url& base) {
    url.username = base.username;
    url.password = base.password;
    url.host = base.host;
    url.port = base.port;
}

void shorten_path(Url& url) {
    if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) return;
    if (!url.path.empty()) url.path.pop_back();
}

// Leading and trailing C0 controls and spaces go, as do all tabs and newlines.
std::u32string preprocess(std::string_view input) {
    std::u32string s = utf8_decode(input);
    std::size_t begin = 0;
    std::size_t end = s.size();
    while (begin < end && s[begin] <= 0x20) ++begin;
    while (end > begin && s[end - 1] <= 0x20) --end;
    std::u32string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        if (s[i] != '\t' && s[i] != '\n' && s[i] != '\r') out.push_back(s[i]);
    }
    return out;
}

class Parser {
public:
    Parser(std::u32string input, const Url* base) : m_input(std::move(input)), m_base(base) {}

    Result<Url> run();

private:
    char32_t at(std::ptrdiff_t i) const {
        return (i >= 0 && static_cast<std::size_t>(i) < m_input.size()) ? m_input[static_cast<std::size_t>(i)] : END;
    }
    std::u32string_view remaining_from(std::ptrdiff_t i) const {
        const auto start = static_cast<std::size_t>(std::max<std::ptrdiff_t>(i, 0));
        return start < m_input.size() ? std::u32string_view(m_input).substr(start) : std::u32string_view();
    }
    Status step(char32_t c);
    Status take_host();

    std::u32string m_input;
    const Url* m_base;
    Url m_url;
    State m_state = State::SchemeStart;
    std::ptrdiff_t m_pointer = 0;
    std::u32string m_buffer;
    bool m_at_sign_seen = false;
    bool m_inside_brackets = false;
    bool m_password_token_seen = false;
};

Result<Url> Parser::run() {
    for (;;) {
        if (auto status = step(at(m_pointer)); !status) return tl::unexpected(status.error());
        if (m_pointer >= static_cast<std::ptrdiff_t>(m_input.size())) break;
        ++m_pointer;
    }
    return std::move(m_url);
}

Status Parser::take_host() {
    auto host = parse_host(utf8_encode(m_buffer), !m_url.is_special());
    if (!host) return tl::unexpected(host.error());
    m_url.host = std::move(*host);
    m_buffer.clear();
    return {};
}

Status Parser::step(char32_t c) {
    Url& url = m_url;
    const bool special = url.is_special();
    switch (m_state) {
        case State::SchemeStart:
            if (is_ascii_alpha(c)) {
                m_buffer.push_back(ascii_lower(c));
                m_state = State::Scheme;
            } else {
                m_state = State::NoScheme;
                --m_pointer;
            }
            return {};

        case State::Scheme:
            if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
                m_buffer.push_back(ascii_lower(c));
            } else if (c == ':') {
                url.scheme = utf8_encode(m_buffer);
                m_buffer.clear();
                if (url.scheme == "file") {
                    m_state = State::File;
                } else if (url.is_special() && m_base && m_base->scheme == url.scheme) {
                    m_state = State::SpecialRelativeOrAuthority;
                } else if (url.is_special()) {
                    m_state = State::SpecialAuthoritySlashes;
                } else if (at(m_pointer + 1) == '/') {
                    m_state = State::PathOrAuthority;
                    ++m_pointer;
                } else {
                    url.has_opaque_path = true;
                    m_state = State::OpaquePath;
                }
            } else {
                m_buffer.clear();
                m_state = State::NoScheme;
                m_pointer = -1;
            }
            return {};

        case State::NoScheme:
            if (!m_base) return fail("relative URL without a base");
            if (m_base->has_opaque_path && c != '#') return fail("relative URL with a cannot-be-a-base base");
            if (m_base->has_opaque_path) {
                url.scheme = m_base->scheme;
                url.has_opaque_path = true;
                url.opaque_path = m_base->opaque_path;
                url.query = m_base->query;
                url.fragment = "";
                m_state = State::Fragment;
            } else {
                m_state = m_base->scheme != "file" ? State::Relative : State::File;
                --m_pointer;
            }
            return {};

        case State::SpecialRelativeOrAuthority:
            if (c == '/' && at(m_pointer + 1) == '/') {
                m_state = State::SpecialAuthorityIgnoreSlashes;
                ++m_pointer;
            } else {
                m_state = State::Relative;
                --m_pointer;
            }
            return {};

        case State::PathOrAuthority:
            if (c == '/') {
                m_state = State::Authority;
            } else {
                m_state = State::Path;
                --m_pointer;
            }
            return {};

        case State::Relative:
            url.scheme = m_base->scheme;
            if (c == '/' || (url.is_special() && c == '\\')) {
                m_state = State::RelativeSlash;
            } else {
                copy_authority(url, *m_base);
                url.path = m_base->path;
                url.query = m_base->query;
                if (c == '?') {
                    url.query = "";
                    m_state = State::Query;
                } else if (c == '#') {
                    url.fragment = "";
                    m_state = State::Fragment;
                } else if (c != END) {
                    url.query.reset();
                    shorten_path(url);
                    m_state = State::Path;
                    --m_pointer;
                }
            }
            return {};

        case State::RelativeSlash:
            if (special && (c == '/' || c == '\\')) {
                m_state = State::SpecialAuthorityIgnoreSlashes;
            } else if (c == '/') {
                m_state = State::Authority;
            } else {
                copy_authority(url, *m_base);
                m_state = State::Path;
                --m_pointer;
            }
            return {};

        case State::SpecialAuthoritySlashes:
            m_state = State::SpecialAuthorityIgnoreSlashes;
            if (c == '/' && at(m_pointer + 1) == '/') {
                ++m_pointer;
            } else {
                --m_pointer;
            }
            return {};

        case State::SpecialAuthorityIgnoreSlashes:
            if (c != '/' && c != '\\') {
                m_state = State::Authority;
                --m_pointer;
            }
            return {};

        case State::Authority:
            if (c == '@') {
                if (m_at_sign_seen) m_buffer.insert(0, U"%40");
                m_at_sign_seen = true;
                for (char32_t b : m_buffer) {
                    if (b == ':' && !m_password_token_seen) {
                        m_password_token_seen = true;
                        continue;
                    }
                    percent_encode_append(m_password_token_seen ? url.password : url.username, b, EncodeSet::Userinfo);
                }
                m_buffer.clear();
            } else if (c == END || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                if (m_at_sign_seen && m_buffer.empty()) return fail("empty host");
                m_pointer -= static_cast<std::ptrdiff_t>(m_buffer.size()) + 1;
                m_buffer.clear();
                m_state = State::Host;
            } else {
                m_buffer.push_back(c);
            }
            return {};

        case State::Host:
            if (c == ':' && !m_inside_brackets) {
                if (m_buffer.empty()) return fail("empty host");
                if (auto status = take_host(); !status) return status;
                m_state = State::Port;
            } else if (c == END || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                --m_pointer;
                if (special && m_buffer.empty()) return fail("empty host");
                if (auto status = take_host(); !status) return status;
                m_state = State::PathStart;
            } else {
                if (c == '[') m_inside_brackets = true;
                if (c == ']') m_inside_brackets = false;
                m_buffer.push_back(c);
            }
            return {};

        case State::Port:
            if (is_ascii_digit(c)) {
                m_buffer.push_back(c);
            } else if (c == END || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                if (!m_buffer.empty()) {
                    std::uint32_t port = 0;
                    for (char32_t digit : m_buffer) {
                        port = port * 10 + (digit - '0');
                        if (port > 65535) return fail("invalid port number");
                    }
                    const auto value = static_cast<std::uint16_t>(port);
                    if (default_port(url.scheme) == value) {
                        url.port.reset();
                    } else {
                        url.port = value;
                    }
                    m_buffer.clear();
                }
                m_state = State::PathStart;
                --m_pointer;
            } else {
                return fail("invalid port number");
            }
            return {};

        case State::File:
            url.scheme = "file";
            url.host = Host{HostKind::Empty, ""};
            if (c == '/' || c == '\\') {
                m_state = State::FileSlash;
            } else if (m_base && m_base->scheme == "file") {
                url.host = m_base->host;
                url.path = m_base->path;
                url.query = m_base->query;
                if (c == '?') {
                    url.query = "";
                    m_state = State::Query;
                } else if (c == '#') {
                    url.fragment = "";
                    m_state = State::Fragment;
                } else if (c != END) {
                    url.query.reset();
                    if (!starts_with_windows_drive_letter(remaining_from(m_pointer))) {
                        shorten_path(url);
                    } else {
                        url.path.clear();
                    }
                    m_state = State::Path;
                    --m_pointer;
                }
            } else {
                m_state = State::Path;
                --m_pointer;
            }
            return {};

        case State::FileSlash:
            if (c == '/' || c == '\\') {
                m_state = State::FileHost;
            } else {
                if (m_base && m_base->scheme == "file") {
                    url.host = m_base->host;
                    if (!starts_with_windows_drive_letter(remaining_from(m_pointer)) && !m_base->path.empty() &&
                        is_normalized_windows_drive_letter(m_base->path[0])) {
                        url.path.push_back(m_base->path[0]);
                    }
                }
                m_state = State::Path;
                --m_pointer;
            }
            return {};

        case State::FileHost:
            if (c == END || c == '/' || c == '\\' || c == '?' || c == '#') {
                --m_pointer;
                if (is_windows_drive_letter(m_buffer)) {
                    // The drive letter quirk: the buffer is kept and becomes the first segment.
                    m_state = State::Path;
                } else if (m_buffer.empty()) {
                    url.host = Host{HostKind::Empty, ""};
                    m_state = State::PathStart;
                } else {
                    if (auto status = take_host(); !status) return status;
                    if (url.host->text == "localhost") url.host = Host{HostKind::Empty, ""};
                    m_state = State::PathStart;
                }
            } else {
                m_buffer.push_back(c);
            }
            return {};

        case State::PathStart:
            if (special) {
                m_state = State::Path;
                if (c != '/' && c != '\\') --m_pointer;
            } else if (c == '?') {
                url.query = "";
                m_state = State::Query;
            } else if (c == '#') {
                url.fragment = "";
                m_state = State::Fragment;
            } else if (c != END) {
                m_state = State::Path;
                if (c != '/') --m_pointer;
            }
            return {};

        case State::Path:
            if (c == END || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
                const bool slash = c == '/' || (special && c == '\\');
                std::string segment = utf8_encode(m_buffer);
                if (is_double_dot(segment)) {
                    shorten_path(url);
                    if (!slash) url.path.emplace_back();
                } else if (is_single_dot(segment) && !slash) {
                    url.path.emplace_back();
                } else if (!is_single_dot(segment)) {
                    if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(m_buffer)) {
                        segment[1] = ':';
                    }
                    url.path.push_back(std::move(segment));
                }
                m_buffer.clear();
                if (c == '?') {
                    url.query = "";
                    m_state = State::Query;
                }
                if (c == '#') {
                    url.fragment = "";
                    m_state = State::Fragment;
                }
            } else {
                // The buffer holds the segment already percent-encoded, one unit per
                // code point or escape, so the dot-segment checks see what the standard sees.
                std::string encoded;
                percent_encode_append(encoded, c, EncodeSet::Path);
                for (char byte : encoded) m_buffer.push_back(static_cast<unsigned char>(byte));
            }
            return {};

        case State::OpaquePath:
            if (c == '?') {
                url.query = "";
                m_state = State::Query;
            } else if (c == '#') {
                url.fragment = "";
                m_state = State::Fragment;
            } else if (c == ' ') {
                const char32_t next = at(m_pointer + 1);
                url.opaque_path += (next == '?' || next == '#') ? "%20" : " ";
            } else if (c != END) {
                percent_encode_append(url.opaque_path, c, EncodeSet::C0Control);
            }
            return {};

        case State::Query:
            if (c == '#' || c == END) {
                const auto set = special ? EncodeSet::SpecialQuery : EncodeSet::Query;
                for (char32_t b : m_buffer) percent_encode_append(*url.query, b, set);
                m_buffer.clear();
                if (c == '#') {
                    url.fragment = "";
                    m_state = State::Fragment;
                }
            } else {
                m_buffer.push_back(c);
            }
            return {};

        case State::Fragment:
            if (c != END) percent_encode_append(*url.fragment, c, EncodeSet::Fragment);
            return {};
    }
    return {};
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) { return scheme == "file" || default_port(scheme).has_value(); }

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::host_and_port() const {
    if (!host) return {};
    return port ? host->text + ":" + std::to_string(*port) : host->text;
}

std::string Url::pathname() const {
    if (has_opaque_path) return opaque_path;
    std::string out;
    for (const auto& segment : path) out += "/" + segment;
    return out;
}

std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += host_and_port();
    } else if (!has_opaque_path && path.size() > 1 && path[0].empty()) {
        out += "/.";
    }
    out += pathname();
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

Origin Url::origin() const {
    if (scheme == "blob") {
        auto inner = parse(pathname());
        if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
        return Origin::opaque();
    }
    if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp") {
        return Origin::tuple(scheme, host ? host->text : std::string(), port);
    }
    return Origin::opaque();
}

Origin Origin::tuple(std::string scheme, std::string host, std::optional<std::uint16_t> port) {
    Origin origin;
    origin.m_opaque = false;
    origin.m_scheme = std::move(scheme);
    origin.m_host = std::move(host);
    origin.m_port = port;
    return origin;
}

std::string Origin::serialize() const {
    if (m_opaque) return "null";
    std::string out = m_scheme + "://" + m_host;
    if (m_port) out += ":" + std::to_string(*m_port);
    return out;
}

Result<Url> parse(std::string_view input, const Url* base) { return Parser(preprocess(input), base).run(); }

}  // namespace qova::url
