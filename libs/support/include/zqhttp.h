#pragma once

#include "zqbuffer.h"
#include "zqcredentials.h"
#include "zqnetsocket.h"
#include "zqstring.h"
#include "zqurl.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace zqsrv {

// ---- Header lists: a Buffer of HttpHeader pairs in insertion order ----

struct HttpHeader
{
    String name;
    String value;
};

uint64_t HttpHeaderCount(const Buffer& list);
HttpHeader* HttpHeaderAt(Buffer& list, uint64_t index);
const HttpHeader* HttpHeaderAt(const Buffer& list, uint64_t index);
// One past the last pair; what FindHttpHeader answers when nothing matches.
HttpHeader* HttpHeadersEnd(Buffer& list);

void AddHttpHeader(Buffer& list, const char* name, const char* value);
// Cookie, Set-Cookie, Connection, Server-Timing and Via get a further pair on replace.
void SetHttpHeader(Buffer& list, const char* name, const char* value, bool replace);
String GetHttpHeader(const Buffer& list, const char* name);
HttpHeader* FindHttpHeader(Buffer& list, const char* name);
void MergeHttpHeaders(Buffer& target, const Buffer& source);
void FormatHttpHeaders(const Buffer& list, String& text);
void ClearHttpHeaders(Buffer& list);
void FreeHttpHeaders(Buffer& list);

// ---- Records ----

class HttpRequest
{
public:
    String method; // sent upper-cased
    String uri;    // path and query as sent
    Buffer headers;
    String body;

    HttpRequest() = default;
    HttpRequest(const HttpRequest& other);
    HttpRequest& operator=(const HttpRequest& other);
    ~HttpRequest();
};

class HttpResponse
{
public:
    int status = 0; // 0 before a status line was read
    String reason;
    Buffer headers;
    String body;
    int result = 0; // ZQSRV_RC of the exchange, set by the transports

    HttpResponse() = default;
    HttpResponse(const HttpResponse& other);
    // Copies status, reason, headers and body; not the result.
    HttpResponse& operator=(const HttpResponse& other);
    ~HttpResponse();
    // Status 0 and no reason, headers or body.
    void Reset();
};

// "Content-Type" up to its first ";", without trailing blanks.
String GetContentType(const HttpResponse& response);
bool IsJsonResponse(const HttpResponse& response);

// Longest body a response record holds (the length limit of String).
constexpr uint64_t kMaxHttpBodyLength = 0xFFFFFFFEull;
// Longest reply body read into memory: well above the largest page the program reads (a
// task queue or an inventory of some hundred KiB), far below what a peer could make the
// process hold. A longer one is refused as a failed request; a body that goes to a sink
// (a download into a file) is not held and has the bound of its exchange.
constexpr uint64_t kMaxHttpReplyBodyLength = 8ull << 20;

// Receives a body piece by piece instead of the response record; 0 to go on,
// a ZQSRV_RC to stop the exchange with that result. The response's status and
// headers are already filled when it is first called.
using HttpBodySink = std::function<int(const uint8_t* data, size_t length)>;

// HTTP/1.1 client over one kept-alive connection (TLS or plain TCP). A request whose
// kept-alive connection the peer closed while idle is sent once more on a new one; a
// method, target or header holding CR, LF or NUL is refused (-2) before anything is
// written; replies are read by HttpReplyReader (zqhttpreader.h).
class HttpClient
{
public:
    class ImplBase
    {
    public:
        virtual ~ImplBase() = default;
        virtual int UseCredentials(const Credentials* credentials) = 0;
        virtual int Connect(const URL& url) = 0;
        virtual void Close() = 0;
        virtual int AddHeader(const char* name, const char* value) = 0;
        virtual int SendRequest(const HttpRequest& request) = 0;
        virtual int ReceiveResponse(HttpResponse& response) = 0;
        virtual int ReceiveResponse(HttpResponse& response, const HttpBodySink& sink) = 0;
        virtual void SetTimeouts(const NetTimeouts& timeouts) = 0;
    };

    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    int UseCredentials(const Credentials* credentials) { return m_result = m_impl->UseCredentials(credentials); }
    // Records the target; the first SendRequest opens the connection.
    int Connect(const URL& url) { return m_result = m_impl->Connect(url); }
    void Close() { m_impl->Close(); }
    // -2 for a name or value holding CR or LF.
    int AddHeader(const char* name, const char* value) { return m_result = m_impl->AddHeader(name, value); }
    int SendRequest(const HttpRequest& request) { return m_result = m_impl->SendRequest(request); }
    int ReceiveResponse(HttpResponse& response) { return m_result = m_impl->ReceiveResponse(response); }
    // As ReceiveResponse, but the body goes to sink and is not held in memory.
    int ReceiveResponse(HttpResponse& response, const HttpBodySink& sink)
    {
        return m_result = m_impl->ReceiveResponse(response, sink);
    }
    void SetTimeouts(const NetTimeouts& timeouts) { m_impl->SetTimeouts(timeouts); }
    int GetLastResult() const { return m_result; }

private:
    std::unique_ptr<ImplBase> m_impl;
    int m_result = 0;
};

} // namespace zqsrv
