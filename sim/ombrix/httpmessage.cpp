/*
 * Holds the HTTP work that needs no connection: looking up and replacing headers, building JSON
 * replies, cleaning paths and undoing gzip on a request body. The reply setters build on one
 * another: the success and error bodies go through setJson, and the 405 and 415 replies go through
 * setError, so status, body and content type are set together. Refusals are reported through
 * return values, an empty path or false with a status, and not by exceptions.
 */
#include "httpmessage.h"

#include "jsonutil.h"

#include <strings.h>
#include <zlib.h>

namespace ombrix {

namespace {

// 256 MiB of inflated data. The check follows each 64 KiB piece, so a small body that expands
// enormously is stopped soon after it crosses the limit.
const size_t kMaxInflated = 256u << 20;

bool gunzip(const std::string& in, std::string& out)
{
    z_stream zs{};
    // Adding 16 to the window bits makes zlib demand a gzip header and trailer; a bare zlib or
    // deflate stream fails.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) {
        return false;
    }
    // zlib's input pointer is not const by default, but inflate only reads through it.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    out.clear();
    char buf[65536];
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof(buf);
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            break;
        }
        // avail_out is the room left over, so the difference is what this call produced.
        out.append(buf, sizeof(buf) - zs.avail_out);
        if (out.size() > kMaxInflated) {
            rc = Z_MEM_ERROR;
            break;
        }
        // Room left in the buffer shows that inflate has no output waiting. A full buffer with no
        // input left may still have more to give, so that case goes round again.
        if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
            rc = Z_DATA_ERROR; // input ended before the stream did
        }
    }
    inflateEnd(&zs);
    return rc == Z_STREAM_END;
}

} // namespace

bool equalsIgnoreCase(const std::string& a, const std::string& b)
{
    // The sizes are compared first, so a name that is merely a prefix of the other does not match.
    return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

std::string headerValue(const HeaderList& headers, const std::string& name)
{
    for (const auto& h : headers) {
        if (equalsIgnoreCase(h.first, name)) {
            return h.second;
        }
    }
    return std::string();
}

bool hasHeader(const HeaderList& headers, const std::string& name)
{
    for (const auto& h : headers) {
        if (equalsIgnoreCase(h.first, name)) {
            return true;
        }
    }
    return false;
}

void setHeader(HeaderList& headers, const std::string& name, const std::string& value)
{
    // The other headers keep their order and the new one goes last, wherever the old one stood.
    // The entries are moved out, so the list is unusable until it is assigned back.
    HeaderList kept;
    for (auto& h : headers) {
        if (!equalsIgnoreCase(h.first, name)) {
            kept.push_back(std::move(h));
        }
    }
    kept.emplace_back(name, value);
    headers = std::move(kept);
}

void HttpResponse::setJson(int code, const Json::Value& value)
{
    status = code;
    body = prettyJson(value);
    // Replacing instead of appending keeps a single content type when a reply is set twice, such
    // as an error after a success.
    setHeader(headers, "Content-Type", "application/json; charset=utf-8");
}

void HttpResponse::setError(int code, const std::string& messageId, const std::string& message)
{
    Json::Value info(Json::objectValue);
    info["@odata.type"] = "#Message.v1_1_1.Message";
    info["MessageId"] = "Base.1.8." + messageId;
    info["Message"] = message;
    // Server errors, 500 and up, are critical; a refusal such as 404 is a warning.
    info["Severity"] = code >= 500 ? "Critical" : "Warning";
    Json::Value error(Json::objectValue);
    error["code"] = "Base.1.8." + messageId;
    error["message"] = message;
    error["@Message.ExtendedInfo"].append(info);
    Json::Value root(Json::objectValue);
    root["error"] = error;
    setJson(code, root);
}

void HttpResponse::setSuccess()
{
    Json::Value info(Json::objectValue);
    info["MessageId"] = "Base.1.8.Success";
    info["Message"] = "The request completed successfully.";
    info["Severity"] = "OK";
    Json::Value root(Json::objectValue);
    root["@Message.ExtendedInfo"].append(info);
    setJson(200, root);
}

// Base 1.8 has no message of its own for a method the resource does not take: the
// refused deletion has one, every other method the general error.
void HttpResponse::setNotAllowed(const std::string& method, const std::string& path, const std::string& allow)
{
    if (method == "DELETE") {
        setError(405, "ResourceCannotBeDeleted", "The resource at the URI " + path + " cannot be deleted.");
    } else {
        setError(405, "GeneralError", "The method " + method + " is not allowed on the resource at " + path + ".");
    }
    // setError touches no header but the content type, so this one stands beside it.
    setHeader(headers, "Allow", allow);
}

void HttpResponse::setUnsupportedMediaType(const std::string& message)
{
    setError(415, "UnrecognizedRequestBody", message);
}

bool isJsonContent(const HttpRequest& request)
{
    std::string type = headerValue(request.headers, "Content-Type");
    // Without a ";" find gives npos and the whole value stays. From "application/json ;
    // charset=utf-8" the cut leaves a trailing blank, which the loop below removes.
    type = type.substr(0, type.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) {
        type.pop_back();
    }
    return equalsIgnoreCase(type, "application/json");
}

const char* reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        // A code outside the table still gets a phrase, so the status line keeps its usual form.
        return "Status";
    }
}

// Rebuilds the path from its non-empty segments: "/a//b/" becomes "/a/b", and "/" alone, having no
// segments, stays "/".
std::string normalisePath(const std::string& path)
{
    if (path.empty() || path[0] != '/') {
        return std::string();
    }
    std::string out;
    size_t pos = 1;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) {
            next = path.size();
        }
        const std::string seg = path.substr(pos, next - pos);
        pos = next + 1;
        if (seg.empty()) {
            continue; // "//" and a trailing "/" name the same resource
        }
        if (seg == "." || seg == "..") {
            return std::string();
        }
        // The bytes are read as unsigned because a signed char would make UTF-8 bytes negative and
        // so refuse them as control bytes.
        for (unsigned char c : seg) {
            if (c < 0x20 || c == 0x7f || c == '\\') {
                return std::string();
            }
        }
        out += '/';
        out += seg;
    }
    return out.empty() ? std::string("/") : out;
}

// Undoes a content coding: registries and schemas arrive gzip-compressed.
bool decodeContentCoding(HttpRequest& req, int& errorStatus)
{
    // The header stays on the request after decoding, so this must run once per request: a second
    // run would try to inflate plain text. The value is compared whole, so a list of codings gets
    // 415.
    const std::string ce = headerValue(req.headers, "Content-Encoding");
    if (!ce.empty() && !equalsIgnoreCase(ce, "identity")) {
        std::string plain;
        if (!equalsIgnoreCase(ce, "gzip")) {
            errorStatus = 415;
            return false;
        }
        if (!gunzip(req.body, plain)) {
            errorStatus = 400;
            return false;
        }
        // The body is replaced only after the whole stream inflated; on failure it stays as
        // received.
        req.body = std::move(plain);
    }
    return true;
}

} // namespace ombrix
