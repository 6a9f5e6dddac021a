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

// WHATWG URL: Windows drive letter.
bool is_windows_drive_letter(std::u32string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// WHATWG URL: normalized Windows drive letter.
bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

// WHATWG URL: starts with a Windows drive letter.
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

// WHATWG URL: single-dot URL path segment.
bool is_single_dot(std::string_view s) { return s == "." || ascii_lower(s) == "%2e"; }

// WHATWG URL: double-dot URL path segment.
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

// WHATWG URL: shorten a URL's path.
void shorten_path(Url& url) {
    if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) return;
    if (!url.path.empty()) url.path.pop_back();
}

// WHATWG URL: basic URL parser, steps 1 to 3. Leading and trailing C0 controls and spaces go,
// as do all tabs and newlines.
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

// WHATWG URL: basic URL parser, without a given URL or state override, so the steps that only
// apply to those are left out. One member function per state of the state machine; each returns
// a failure exactly where the standard's state returns failure.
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
    // The special-scheme tests read the scheme as it is when they run: some states set it first.
    bool special() const { return m_url.is_special(); }
    Status take_host();

    Status step(char32_t c);
    Status scheme_start_state(char32_t c);
    Status scheme_state(char32_t c);
    Status no_scheme_state(char32_t c);
    Status special_relative_or_authority_state(char32_t c);
    Status path_or_authority_state(char32_t c);
    Status relative_state(char32_t c);
    Status relative_slash_state(char32_t c);
    Status special_authority_slashes_state(char32_t c);
    Status special_authority_ignore_slashes_state(char32_t c);
    Status authority_state(char32_t c);
    Status host_state(char32_t c);
    Status port_state(char32_t c);
    Status file_state(char32_t c);
    Status file_slash_state(char32_t c);
    Status file_host_state(char32_t c);
    Status path_start_state(char32_t c);
    Status path_state(char32_t c);
    Status opaque_path_state(char32_t c);
    Status query_state(char32_t c);
    Status fragment_state(char32_t c);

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

// WHATWG URL: basic URL parser, steps 9 and 10. After each run of the state machine the pointer
// moves on, until a run ends with the pointer on the end of the input.
Result<Url> Parser::run() {
    for (;;) {
        if (auto status = step(at(m_pointer)); !status) return tl::unexpected(status.error());
        if (m_pointer >= static_cast<std::ptrdiff_t>(m_input.size())) break;
        ++m_pointer;
    }
    return std::move(m_url);
}

Status Parser::step(char32_t c) {
    switch (m_state) {
        case State::SchemeStart:
            return scheme_start_state(c);
        case State::Scheme:
            return scheme_state(c);
        case State::NoScheme:
            return no_scheme_state(c);
        case State::SpecialRelativeOrAuthority:
            return special_relative_or_authority_state(c);
        case State::PathOrAuthority:
            return path_or_authority_state(c);
        case State::Relative:
            return relative_state(c);
        case State::RelativeSlash:
            return relative_slash_state(c);
        case State::SpecialAuthoritySlashes:
            return special_authority_slashes_state(c);
        case State::SpecialAuthorityIgnoreSlashes:
            return special_authority_ignore_slashes_state(c);
        case State::Authority:
            return authority_state(c);
        case State::Host:
            return host_state(c);
        case State::Port:
            return port_state(c);
        case State::File:
            return file_state(c);
        case State::FileSlash:
            return file_slash_state(c);
        case State::FileHost:
            return file_host_state(c);
        case State::PathStart:
            return path_start_state(c);
        case State::Path:
            return path_state(c);
        case State::OpaquePath:
            return opaque_path_state(c);
        case State::Query:
            return query_state(c);
        case State::Fragment:
            return fragment_state(c);
    }
    return {};
}

// The host parser on the buffer, with "is not special" as isOpaque; on success the host is the
// URL's and the buffer is emptied.
Status Parser::take_host() {
    auto host = parse_host(utf8_encode(m_buffer), !special());
    if (!host) return tl::unexpected(host.error());
    m_url.host = std::move(*host);
    m_buffer.clear();
    return {};
}

// WHATWG URL: scheme start state.
Status Parser::scheme_start_state(char32_t c) {
    // Step 1.
    if (is_ascii_alpha(c)) {
        m_buffer.push_back(ascii_lower(c));
        m_state = State::Scheme;
        return {};
    }
    // Step 2.
    m_state = State::NoScheme;
    --m_pointer;
    return {};
}

// WHATWG URL: scheme state.
Status Parser::scheme_state(char32_t c) {
    // Step 1.
    if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
        m_buffer.push_back(ascii_lower(c));
        return {};
    }
    // Step 2.
    if (c == ':') {
        // Steps 2.2 and 2.4.
        m_url.scheme = utf8_encode(m_buffer);
        m_buffer.clear();
        if (m_url.scheme == "file") {
            // Step 2.5.
            m_state = State::File;
        } else if (special() && m_base && m_base->scheme == m_url.scheme) {
            // Step 2.6.
            m_state = State::SpecialRelativeOrAuthority;
        } else if (special()) {
            // Step 2.7.
            m_state = State::SpecialAuthoritySlashes;
        } else if (at(m_pointer + 1) == '/') {
            // Step 2.8.
            m_state = State::PathOrAuthority;
            ++m_pointer;
        } else {
            // Step 2.9.
            m_url.has_opaque_path = true;
            m_state = State::OpaquePath;
        }
        return {};
    }
    // Step 3: start over from the first code point, which run() moves the pointer to.
    m_buffer.clear();
    m_state = State::NoScheme;
    m_pointer = -1;
    return {};
}

// WHATWG URL: no scheme state.
Status Parser::no_scheme_state(char32_t c) {
    // Step 1.
    if (!m_base) return fail("relative URL without a base");
    if (m_base->has_opaque_path && c != '#') return fail("relative URL with a cannot-be-a-base base");
    if (m_base->has_opaque_path) {
        // Step 2.
        m_url.scheme = m_base->scheme;
        m_url.has_opaque_path = true;
        m_url.opaque_path = m_base->opaque_path;
        m_url.query = m_base->query;
        m_url.fragment = "";
        m_state = State::Fragment;
    } else {
        // Steps 3 and 4.
        m_state = m_base->scheme != "file" ? State::Relative : State::File;
        --m_pointer;
    }
    return {};
}

// WHATWG URL: special relative or authority state.
Status Parser::special_relative_or_authority_state(char32_t c) {
    if (c == '/' && at(m_pointer + 1) == '/') {
        // Step 1.
        m_state = State::SpecialAuthorityIgnoreSlashes;
        ++m_pointer;
    } else {
        // Step 2.
        m_state = State::Relative;
        --m_pointer;
    }
    return {};
}

// WHATWG URL: path or authority state.
Status Parser::path_or_authority_state(char32_t c) {
    if (c == '/') {
        // Step 1.
        m_state = State::Authority;
    } else {
        // Step 2.
        m_state = State::Path;
        --m_pointer;
    }
    return {};
}

// WHATWG URL: relative state. Step 1 asserts what the no scheme state made sure of.
Status Parser::relative_state(char32_t c) {
    // Step 2.
    m_url.scheme = m_base->scheme;
    // Steps 3 and 4.
    if (c == '/' || (special() && c == '\\')) {
        m_state = State::RelativeSlash;
        return {};
    }
    // Step 5.1.
    copy_authority(m_url, *m_base);
    m_url.path = m_base->path;
    m_url.query = m_base->query;
    if (c == '?') {
        // Step 5.2.
        m_url.query = "";
        m_state = State::Query;
    } else if (c == '#') {
        // Step 5.3.
        m_url.fragment = "";
        m_state = State::Fragment;
    } else if (c != END) {
        // Step 5.4.
        m_url.query.reset();
        shorten_path(m_url);
        m_state = State::Path;
        --m_pointer;
    }
    return {};
}

// WHATWG URL: relative slash state.
Status Parser::relative_slash_state(char32_t c) {
    if (special() && (c == '/' || c == '\\')) {
        // Step 1.
        m_state = State::SpecialAuthorityIgnoreSlashes;
    } else if (c == '/') {
        // Step 2.
        m_state = State::Authority;
    } else {
        // Step 3.
        copy_authority(m_url, *m_base);
        m_state = State::Path;
        --m_pointer;
    }
    return {};
}

// WHATWG URL: special authority slashes state.
Status Parser::special_authority_slashes_state(char32_t c) {
    m_state = State::SpecialAuthorityIgnoreSlashes;
    if (c == '/' && at(m_pointer + 1) == '/') {
        // Step 1.
        ++m_pointer;
    } else {
        // Step 2.
        --m_pointer;
    }
    return {};
}

// WHATWG URL: special authority ignore slashes state.
Status Parser::special_authority_ignore_slashes_state(char32_t c) {
    // Step 1; step 2 only reports a validation error.
    if (c != '/' && c != '\\') {
        m_state = State::Authority;
        --m_pointer;
    }
    return {};
}

// WHATWG URL: authority state.
Status Parser::authority_state(char32_t c) {
    if (c == '@') {
        // Steps 1.2 and 1.3.
        if (m_at_sign_seen) m_buffer.insert(0, U"%40");
        m_at_sign_seen = true;
        // Step 1.4.
        for (char32_t b : m_buffer) {
            if (b == ':' && !m_password_token_seen) {
                m_password_token_seen = true;
                continue;
            }
            percent_encode_append(m_password_token_seen ? m_url.password : m_url.username, b, EncodeSet::Userinfo);
        }
        // Step 1.5.
        m_buffer.clear();
    } else if (c == END || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        // Step 2.1.
        if (m_at_sign_seen && m_buffer.empty()) return fail("empty host");
        // Step 2.2: the host state reads the buffer's code points again.
        m_pointer -= static_cast<std::ptrdiff_t>(m_buffer.size()) + 1;
        m_buffer.clear();
        m_state = State::Host;
    } else {
        // Step 3.
        m_buffer.push_back(c);
    }
    return {};
}

// WHATWG URL: host state.
Status Parser::host_state(char32_t c) {
    if (c == ':' && !m_inside_brackets) {
        // Step 2.1.
        if (m_buffer.empty()) return fail("empty host");
        // Steps 2.3 to 2.5.
        if (auto status = take_host(); !status) return status;
        m_state = State::Port;
    } else if (c == END || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        // Step 3.
        --m_pointer;
        // Step 3.1.
        if (special() && m_buffer.empty()) return fail("empty host");
        // Steps 3.3 to 3.5.
        if (auto status = take_host(); !status) return status;
        m_state = State::PathStart;
    } else {
        // Step 4.
        if (c == '[') m_inside_brackets = true;
        if (c == ']') m_inside_brackets = false;
        m_buffer.push_back(c);
    }
    return {};
}

// WHATWG URL: port state.
Status Parser::port_state(char32_t c) {
    if (is_ascii_digit(c)) {
        // Step 1.
        m_buffer.push_back(c);
    } else if (c == END || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        // Step 2.
        if (!m_buffer.empty()) {
            std::uint32_t port = 0;
            for (char32_t digit : m_buffer) {
                port = port * 10 + (digit - '0');
                if (port > 65535) return fail("invalid port number");
            }
            const auto value = static_cast<std::uint16_t>(port);
            if (default_port(m_url.scheme) == value) {
                m_url.port.reset();
            } else {
                m_url.port = value;
            }
            m_buffer.clear();
        }
        m_state = State::PathStart;
        --m_pointer;
    } else {
        // Step 3.
        return fail("invalid port number");
    }
    return {};
}

// WHATWG URL: file state.
Status Parser::file_state(char32_t c) {
    // Steps 1 and 2.
    m_url.scheme = "file";
    m_url.host = Host{HostKind::Empty, ""};
    if (c == '/' || c == '\\') {
        // Step 3.
        m_state = State::FileSlash;
    } else if (m_base && m_base->scheme == "file") {
        // Step 4.1.
        m_url.host = m_base->host;
        m_url.path = m_base->path;
        m_url.query = m_base->query;
        if (c == '?') {
            // Step 4.2.
            m_url.query = "";
            m_state = State::Query;
        } else if (c == '#') {
            // Step 4.3.
            m_url.fragment = "";
            m_state = State::Fragment;
        } else if (c != END) {
            // Step 4.4.
            m_url.query.reset();
            if (!starts_with_windows_drive_letter(remaining_from(m_pointer))) {
                shorten_path(m_url);
            } else {
                // The Windows drive letter quirk.
                m_url.path.clear();
            }
            m_state = State::Path;
            --m_pointer;
        }
    } else {
        // Step 5.
        m_state = State::Path;
        --m_pointer;
    }
    return {};
}

// WHATWG URL: file slash state.
Status Parser::file_slash_state(char32_t c) {
    if (c == '/' || c == '\\') {
        // Step 1.
        m_state = State::FileHost;
        return {};
    }
    // Step 2.1.
    if (m_base && m_base->scheme == "file") {
        m_url.host = m_base->host;
        // The Windows drive letter quirk: the base's drive stays unless the input names one.
        if (!starts_with_windows_drive_letter(remaining_from(m_pointer)) && !m_base->path.empty() &&
            is_normalized_windows_drive_letter(m_base->path[0])) {
            m_url.path.push_back(m_base->path[0]);
        }
    }
    // Step 2.2.
    m_state = State::Path;
    --m_pointer;
    return {};
}

// WHATWG URL: file host state.
Status Parser::file_host_state(char32_t c) {
    if (c != END && c != '/' && c != '\\' && c != '?' && c != '#') {
        // Step 2.
        m_buffer.push_back(c);
        return {};
    }
    // Step 1.
    --m_pointer;
    if (is_windows_drive_letter(m_buffer)) {
        // Step 1.1, the drive letter quirk: the buffer is kept and becomes the first segment.
        m_state = State::Path;
    } else if (m_buffer.empty()) {
        // Step 1.2.
        m_url.host = Host{HostKind::Empty, ""};
        m_state = State::PathStart;
    } else {
        // Step 1.3.
        if (auto status = take_host(); !status) return status;
        if (m_url.host->text == "localhost") m_url.host = Host{HostKind::Empty, ""};
        m_state = State::PathStart;
    }
    return {};
}

// WHATWG URL: path start state.
Status Parser::path_start_state(char32_t c) {
    if (special()) {
        // Step 1.
        m_state = State::Path;
        if (c != '/' && c != '\\') --m_pointer;
    } else if (c == '?') {
        // Step 2.
        m_url.query = "";
        m_state = State::Query;
    } else if (c == '#') {
        // Step 3.
        m_url.fragment = "";
        m_state = State::Fragment;
    } else if (c != END) {
        // Step 4.
        m_state = State::Path;
        if (c != '/') --m_pointer;
    }
    return {};
}

// WHATWG URL: path state.
Status Parser::path_state(char32_t c) {
    const bool special_scheme = special();
    if (c == END || c == '/' || (special_scheme && c == '\\') || c == '?' || c == '#') {
        // Step 1.
        const bool slash = c == '/' || (special_scheme && c == '\\');
        std::string segment = utf8_encode(m_buffer);
        if (is_double_dot(segment)) {
            // Step 1.2.
            shorten_path(m_url);
            if (!slash) m_url.path.emplace_back();
        } else if (is_single_dot(segment) && !slash) {
            // Step 1.3.
            m_url.path.emplace_back();
        } else if (!is_single_dot(segment)) {
            // Step 1.4, with the Windows drive letter quirk.
            if (m_url.scheme == "file" && m_url.path.empty() && is_windows_drive_letter(m_buffer)) {
                segment[1] = ':';
            }
            m_url.path.push_back(std::move(segment));
        }
        // Step 1.5.
        m_buffer.clear();
        if (c == '?') {
            // Step 1.6.
            m_url.query = "";
            m_state = State::Query;
        }
        if (c == '#') {
            // Step 1.7.
            m_url.fragment = "";
            m_state = State::Fragment;
        }
    } else {
        // Step 2.3. The buffer holds the segment already percent-encoded, one unit per code point
        // or escape, so the dot-segment checks see what the standard sees.
        std::string encoded;
        percent_encode_append(encoded, c, EncodeSet::Path);
        for (char byte : encoded) m_buffer.push_back(static_cast<unsigned char>(byte));
    }
    return {};
}

// WHATWG URL: opaque path state.
Status Parser::opaque_path_state(char32_t c) {
    if (c == '?') {
        // Step 1.
        m_url.query = "";
        m_state = State::Query;
    } else if (c == '#') {
        // Step 2.
        m_url.fragment = "";
        m_state = State::Fragment;
    } else if (c == ' ') {
        // Step 3: a space that would end the path stays visible as "%20".
        const char32_t next = at(m_pointer + 1);
        m_url.opaque_path += (next == '?' || next == '#') ? "%20" : " ";
    } else if (c != END) {
        // Step 4.
        percent_encode_append(m_url.opaque_path, c, EncodeSet::C0Control);
    }
    return {};
}

// WHATWG URL: query state. The encoding is always UTF-8, so step 1 does nothing here.
Status Parser::query_state(char32_t c) {
    if (c == '#' || c == END) {
        // Steps 2.1 to 2.3.
        const auto set = special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
        for (char32_t b : m_buffer) percent_encode_append(*m_url.query, b, set);
        m_buffer.clear();
        if (c == '#') {
            // Step 2.4.
            m_url.fragment = "";
            m_state = State::Fragment;
        }
    } else {
        // Step 3.
        m_buffer.push_back(c);
    }
    return {};
}

// WHATWG URL: fragment state.
Status Parser::fragment_state(char32_t c) {
    // Step 1.
    if (c != END) percent_encode_append(*m_url.fragment, c, EncodeSet::Fragment);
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
