/*
 * Splits URL text into the fields of a URL object, joins them back into text, percent-encodes text
 * and tests whether a host is a numeric address. Parse walks one position from left to right, each
 * field starting where the previous one ended, and stores the pieces as written, without decoding.
 * GetRequestPath and ToString read those fields and do no encoding either, so a caller that needs
 * escapes applies Encode to a piece before it goes in.
 */
#include "zqurl.h"

#include <cctype>
#include <cstring>

namespace zqsrv {

namespace {

const char kReserved[] = "!*'();:@&=+$,/?%#[]";

// Position of the first of the characters in set, from start; the text's end when none.
size_t findAny(const char* text, size_t start, const char* set)
{
    const size_t n = std::strlen(text);
    for (size_t i = start; i < n; ++i) {
        if (std::strchr(set, text[i]) != nullptr) {
            return i;
        }
    }
    return n;
}

// An empty or reversed range gives an empty string, so the unsigned subtraction cannot wrap.
String part(const char* text, size_t from, size_t to)
{
    String s;
    if (to > from) {
        s.Assign(text + from, static_cast<uint32_t>(to - from));
    }
    return s;
}

// Bytes are taken as unsigned so that those of UTF-8 sequences land at 0x80 and above instead of
// below zero.
bool needsEncoding(unsigned char c)
{
    return c <= ' ' || c >= 0x80 || std::strchr(kReserved, c) != nullptr;
}

} // namespace

bool URL::Parse(const char* text)
{
    scheme.Clear();
    user.Clear();
    password.Clear();
    host.Clear();
    port = 0;
    path.Clear();
    query.Clear();
    fragment.Clear();
    if (text == nullptr) {
        return false;
    }
    const size_t length = std::strlen(text);
    size_t pos = 0;
    const size_t first = findAny(text, 0, ":/?#");
    if (first < length && text[first] == ':') {
        if (first == 0) {
            return false;
        }
        const bool digitFollows = first + 1 < length && std::isdigit(static_cast<unsigned char>(text[first + 1]));
        if (first + 1 == length || !digitFollows) {
            scheme = part(text, 0, first);
            pos = first + 1;
        }
    }
    if (std::strncmp(text + pos, "//", 2) == 0) {
        pos += 2;
        // The search stops at the path, query or fragment too, so an @ further on, as in
        // "//h/a@b", is not taken for the end of a user name.
        const size_t at = findAny(text, pos, "@/?#");
        if (at < length && text[at] == '@') {
            // Without a colon this stops at the @ and the password stays empty. Only the first
            // colon splits: "u:a:b@h" gives password "a:b".
            const size_t colon = findAny(text, pos, ":@");
            user = part(text, pos, colon);
            if (colon < at) {
                password = part(text, colon + 1, at);
            }
            pos = at + 1;
        }
    }
    size_t hostEnd = findAny(text, pos, ":/?#");
    if (text[pos] == '[') {
        // An IPv6 literal keeps its colons and brackets.
        const char* close = std::strchr(text + pos, ']');
        if (close == nullptr) {
            return false;
        }
        hostEnd = static_cast<size_t>(close - text) + 1;
    }
    host = part(text, pos, hostEnd);
    pos = hostEnd;
    if (pos < length && text[pos] == ':') {
        const size_t portEnd = findAny(text, pos + 1, "/?#");
        // At most five digits keeps the sum below at 99999 or less, well inside 32 bits, before
        // the range is tested.
        if (portEnd == pos + 1 || portEnd - pos - 1 > 5) {
            return false;
        }
        uint32_t value = 0;
        for (size_t i = pos + 1; i < portEnd; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
                return false;
            }
            value = value * 10 + static_cast<uint32_t>(text[i] - '0');
        }
        if (value < 1 || value > 65535) {
            return false;
        }
        port = value;
        pos = portEnd;
    }
    const size_t pathEnd = findAny(text, pos, "?#");
    path = part(text, pos, pathEnd);
    pos = pathEnd;
    if (pos < length && text[pos] == '?') {
        const size_t queryEnd = findAny(text, pos, "#");
        // The leading '?' stays in the query, as the '#' does in the fragment; the methods that
        // join the fields add one only when it is absent.
        query = part(text, pos, queryEnd);
        pos = queryEnd;
    }
    if (pos < length && text[pos] == '#') {
        fragment = part(text, pos, length);
    }
    return true;
}

String URL::GetRequestPath() const
{
    // A request line needs a path, so an empty one becomes "/": query "?a=1" alone gives "/?a=1".
    String result = path.IsEmpty() ? String("/") : path;
    if (!query.IsEmpty()) {
        if (query[0] != '?') {
            result.AppendChar('?');
        }
        result.Append(query);
    }
    return result;
}

String URL::ToString() const
{
    String s;
    // A scheme, port or query alone makes no URL and gives empty text.
    if (host.IsEmpty() && path.IsEmpty() && fragment.IsEmpty()) {
        return s;
    }
    if (!scheme.IsEmpty()) {
        s.Append(scheme);
        s.AppendChar(':');
    }
    if (!scheme.IsEmpty() || !host.IsEmpty()) {
        s.Append("//");
    }
    // User, password and port are written only along with a host, and a password only along with a
    // user.
    if (!host.IsEmpty()) {
        if (!user.IsEmpty()) {
            s.Append(user);
            if (!password.IsEmpty()) {
                s.AppendChar(':');
                s.Append(password);
            }
            s.AppendChar('@');
        }
        s.Append(host);
        if (port != 0) {
            s.AppendFormat(":%u", port);
        }
    }
    s.Append(path);
    if (!query.IsEmpty()) {
        if (query[0] != '?') {
            s.AppendChar('?');
        }
        s.Append(query);
    }
    if (!fragment.IsEmpty()) {
        if (fragment[0] != '#') {
            s.AppendChar('#');
        }
        s.Append(fragment);
    }
    return s;
}

bool URL::NeedsEncoding(const char* text)
{
    for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
        if (needsEncoding(static_cast<unsigned char>(*p))) {
            return true;
        }
    }
    return false;
}

// Meant for a single piece, since separators are escaped as well: "a/b" becomes "a%2Fb". Text
// already encoded is encoded again, "%20" turning into "%2520".
String URL::Encode(const char* text)
{
    // A null text counts as needing no encoding, so the loop below never meets one.
    if (!NeedsEncoding(text)) {
        return String(text);
    }
    String s;
    for (const char* p = text; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (needsEncoding(c)) {
            s.AppendFormat("%%%02X", c);
        } else {
            s.AppendChar(static_cast<char>(c));
        }
    }
    return s;
}

// Judges by characters alone: digits and at least one dot, with no check of the number or range of
// the parts.
bool IsNumericIPv4Address(const char* text)
{
    if (text == nullptr || *text == '\0') {
        return false;
    }
    bool dot = false;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '.') {
            dot = true;
        } else if (!std::isdigit(static_cast<unsigned char>(*p))) {
            return false;
        }
    }
    return dot;
}

bool IsNumericIPv6Address(const char* text)
{
    if (text == nullptr || *text == '\0') {
        return false;
    }
    bool colon = false;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == ':') {
            colon = true;
        } else if (!std::isxdigit(static_cast<unsigned char>(*p)) && *p != '%' && *p != '[' && *p != ']') {
            return false;
        }
    }
    return colon;
}

} // namespace zqsrv
