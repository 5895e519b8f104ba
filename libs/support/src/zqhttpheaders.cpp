/*
 * Keeps HTTP headers as arrays of HttpHeader inside plain Buffers and gives requests and responses
 * their own copies of them. AddHttpHeader appends without looking, while SetHttpHeader looks the
 * name up and then replaces, keeps or appends. MergeHttpHeaders passes a whole list through
 * SetHttpHeader, so values merged later override earlier defaults, and FormatHttpHeaders turns the
 * result into text. Names are compared without regard to case.
 */
#include "zqhttp.h"

#include <cctype>
#include <cstring>
#include <strings.h>

namespace zqsrv {

namespace {

bool sameName(const String& name, const char* other)
{
    const size_t n = std::strlen(other);
    // The length test comes first because strncasecmp over n characters alone would let
    // "Content-Type" match "Content".
    return name.Length() == n && ::strncasecmp(name.Text(), other, n) == 0;
}

const char* skipSpace(const char* text)
{
    while (text != nullptr && *text != '\0' && std::isspace(static_cast<unsigned char>(*text))) {
        ++text;
    }
    return text;
}

// Names that may stand in a list several times: for these SetHttpHeader adds another entry where
// it would otherwise overwrite the value.
bool repeatable(const char* name)
{
    static const char* const kNames[] = {"Cookie", "Set-Cookie", "Connection", "Server-Timing", "Via"};
    for (const char* n : kNames) {
        if (::strcasecmp(name, n) == 0) {
            return true;
        }
    }
    return false;
}

// Appends to whatever the target holds, so the assignment operators free their old list first.
void copyHeaders(Buffer& target, const Buffer& source)
{
    for (uint64_t i = 0; i < HttpHeaderCount(source); ++i) {
        const HttpHeader* h = HttpHeaderAt(source, i);
        ArrayAppend<HttpHeader>(target, HttpHeader{h->name, h->value});
    }
}

} // namespace

uint64_t HttpHeaderCount(const Buffer& list)
{
    return ArrayCount<HttpHeader>(list);
}

HttpHeader* HttpHeaderAt(Buffer& list, uint64_t index)
{
    return ArrayAt<HttpHeader>(list, index);
}

const HttpHeader* HttpHeaderAt(const Buffer& list, uint64_t index)
{
    return ArrayAt<HttpHeader>(list, index);
}

// One past the last element, which FindHttpHeader returns for "not found". Compare with it but
// never read through it, and fetch it again after the list has changed.
HttpHeader* HttpHeadersEnd(Buffer& list)
{
    return ArrayAt<HttpHeader>(list, HttpHeaderCount(list));
}

void AddHttpHeader(Buffer& list, const char* name, const char* value)
{
    ArrayAppend<HttpHeader>(list, HttpHeader{String(skipSpace(name)), String(skipSpace(value))});
}

void SetHttpHeader(Buffer& list, const char* name, const char* value, bool replace)
{
    if (name == nullptr) {
        return;
    }
    while (value != nullptr && *value == ' ') {
        ++value;
    }
    HttpHeader* found = FindHttpHeader(list, name);
    if (found == HttpHeadersEnd(list)) {
        ArrayAppend<HttpHeader>(list, HttpHeader{String(name), String(value)});
        return;
    }
    // Without replace, a header that is already there wins, even a repeatable one.
    if (!replace) {
        return;
    }
    if (repeatable(name)) {
        ArrayAppend<HttpHeader>(list, HttpHeader{String(name), String(value)});
        return;
    }
    found->value.Assign(value);
}

// An empty result means either a missing header or an empty value; FindHttpHeader tells them
// apart.
String GetHttpHeader(const Buffer& list, const char* name)
{
    for (uint64_t i = 0; name != nullptr && i < HttpHeaderCount(list); ++i) {
        const HttpHeader* h = HttpHeaderAt(list, i);
        if (sameName(h->name, name)) {
            return h->value;
        }
    }
    return String();
}

HttpHeader* FindHttpHeader(Buffer& list, const char* name)
{
    for (uint64_t i = 0; name != nullptr && i < HttpHeaderCount(list); ++i) {
        HttpHeader* h = HttpHeaderAt(list, i);
        if (sameName(h->name, name)) {
            return h;
        }
    }
    return HttpHeadersEnd(list);
}

void MergeHttpHeaders(Buffer& target, const Buffer& source)
{
    // Merging a list into itself would not end with a repeatable name in it: each pass would
    // append an entry and raise the count the loop runs to.
    if (&target == &source) {
        return;
    }
    for (uint64_t i = 0; i < HttpHeaderCount(source); ++i) {
        const HttpHeader* h = HttpHeaderAt(source, i);
        SetHttpHeader(target, h->name.Text(), h->value.Text(), true);
    }
}

void FormatHttpHeaders(const Buffer& list, String& text)
{
    uint64_t total = 0;
    for (uint64_t i = 0; i < HttpHeaderCount(list); ++i) {
        const HttpHeader* h = HttpHeaderAt(list, i);
        // The 4 stands for ": " and CR LF: "Host" with value "a" takes 4 + 1 + 4 = 9 bytes. The
        // blank line that ends a header block is not written here; the sender adds it.
        total += h->name.Length() + h->value.Length() + 4;
    }
    text.Reserve(static_cast<uint32_t>(total));
    for (uint64_t i = 0; i < HttpHeaderCount(list); ++i) {
        const HttpHeader* h = HttpHeaderAt(list, i);
        text.Append(h->name);
        text.Append(": ", 2);
        text.Append(h->value);
        text.Append("\r\n", 2);
    }
}

void ClearHttpHeaders(Buffer& list)
{
    ArrayClear<HttpHeader>(list);
}

void FreeHttpHeaders(Buffer& list)
{
    ArrayFree<HttpHeader>(list);
}

HttpRequest::HttpRequest(const HttpRequest& other) : method(other.method), uri(other.uri), body(other.body)
{
    copyHeaders(headers, other.headers);
}

HttpRequest& HttpRequest::operator=(const HttpRequest& other)
{
    // Assigning an object to itself would otherwise free the very headers about to be copied.
    if (this != &other) {
        method = other.method;
        uri = other.uri;
        body = other.body;
        FreeHttpHeaders(headers);
        copyHeaders(headers, other.headers);
    }
    return *this;
}

HttpRequest::~HttpRequest()
{
    FreeHttpHeaders(headers);
}

HttpResponse::HttpResponse(const HttpResponse& other)
    : status(other.status), reason(other.reason), body(other.body), result(other.result)
{
    copyHeaders(headers, other.headers);
}

HttpResponse& HttpResponse::operator=(const HttpResponse& other)
{
    if (this != &other) {
        status = other.status;
        reason = other.reason;
        FreeHttpHeaders(headers);
        copyHeaders(headers, other.headers);
        body = other.body;
    }
    return *this;
}

HttpResponse::~HttpResponse()
{
    FreeHttpHeaders(headers);
}

void HttpResponse::Reset()
{
    status = 0;
    reason.Clear();
    FreeHttpHeaders(headers);
    body.Clear();
}

String GetContentType(const HttpResponse& response)
{
    String type = GetHttpHeader(response.headers, "Content-Type");
    const uint32_t semicolon = type.Find(';');
    if (semicolon != String::npos) {
        type = type.Mid(0, semicolon);
    }
    // Trimming follows the cut, since a space may stand before the semicolon: "text/html ;
    // charset=utf-8" gives "text/html".
    type.TrimRight();
    return type;
}

// Parameters and case do not matter, but the type must match in full, so
// "application/problem+json" gives false.
bool IsJsonResponse(const HttpResponse& response)
{
    return GetContentType(response).CompareNoCase("application/json") == 0;
}

} // namespace zqsrv
