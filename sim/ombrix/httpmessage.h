#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ombrix {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// First value of a header (names compare without regard to case), or "".
std::string headerValue(const HeaderList& headers, const std::string& name);
bool hasHeader(const HeaderList& headers, const std::string& name);
// Replaces every header of that name by one with the value.
void setHeader(HeaderList& headers, const std::string& name, const std::string& value);
bool equalsIgnoreCase(const std::string& a, const std::string& b);

struct HttpRequest
{
    std::string method;  // upper case as received
    std::string target;  // request target as sent
    std::string path;    // target without query, trailing "/" removed (except "/")
    std::string query;   // without the leading "?"
    std::string version; // "HTTP/1.1" or "HTTP/1.0"
    HeaderList headers;
    std::vector<std::string> headerLines; // as received, in order, without their CRLF
    std::string body;                     // decoded (chunked and gzip undone)
    // Filled by the dispatcher once the request is authenticated.
    std::string user;
    std::string sessionId;
    // Subject of a client certificate that verified against the simulator's CA, or "".
    std::string clientCertSubject;
    // The request came over the host channel of a controller in production mode, which
    // lets the host open a session without credentials.
    bool productionHost = false;
};

struct HttpResponse
{
    int status = 200;
    HeaderList headers;
    std::string body;
    // A body streamed from this file instead (HTTPS only), of this many bytes.
    std::string bodyFile;
    uint64_t bodyFileSize = 0;

    // A JSON body with the matching content type.
    void setJson(int code, const Json::Value& value);
    // The Redfish error body: "error" with "code", "message" and one "@Message.ExtendedInfo" entry.
    void setError(int code, const std::string& messageId, const std::string& message);
    // 200 with the Redfish success message, as deletions answer.
    void setSuccess();
    // 405 with the methods the resource allows ("GET, HEAD, ...") in "Allow".
    void setNotAllowed(const std::string& method, const std::string& path, const std::string& allow);
    // 415 for a body that is not of the media type the resource takes.
    void setUnsupportedMediaType(const std::string& message);
};

const char* reasonPhrase(int status);

// Whether the request's "Content-Type" names JSON ("application/json", parameters
// allowed); a controller answers a JSON body of any other type with 415.
bool isJsonContent(const HttpRequest& request);

// Undoes the body's content coding (registries and schemas arrive gzip-compressed);
// false with 415 for a coding other than gzip, 400 for a body that does not inflate.
bool decodeContentCoding(HttpRequest& request, int& errorStatus);

// Normalises a request target's path: "" for a path the simulator refuses
// (no leading "/", a "." or ".." segment, control bytes, a backslash).
std::string normalisePath(const std::string& path);

} // namespace ombrix
