#include "zqhttp.h"

#include "cclock.h"
#include "zqcrypto.h"
#include "zqdebuglog.h"
#include "zqhttpreader.h"
#include "zqlog.h"
#include "zqmemory.h"
#include "zqrc.h"
#include "zqtext.h"

#include <cstring>
#include <memory>
#include <string>

namespace zqsrv {

namespace {

bool isIdempotent(const String& method)
{
    for (const char* name : {"GET", "HEAD", "PUT", "DELETE", "OPTIONS"}) {
        if (method.CompareNoCase(name) == 0) {
            return true;
        }
    }
    return false;
}

// Wipes every value before the list goes: a request's headers may carry credentials.
void wipeHeaders(Buffer& list)
{
    for (uint64_t i = 0; i < HttpHeaderCount(list); ++i) {
        HttpHeaderAt(list, i)->value.WipeAndClear();
    }
    FreeHttpHeaders(list);
}

// A request kept for a second send holds what the first one did: headers and a body
// that may carry credentials.
void wipeRequest(HttpRequest& request)
{
    wipeHeaders(request.headers);
    request.body.WipeAndClear();
    request.method.Clear();
    request.uri.Clear();
}

// CR or LF ends a line of the request early, and what follows would be read as a
// header of its own; a NUL cuts the text short where C text routines read it.
bool breaksLine(const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\r' || text[i] == '\n' || text[i] == '\0') {
            return true;
        }
    }
    return false;
}

bool breaksLine(const String& text)
{
    return breaksLine(text.Text(), text.Length());
}

bool breaksLine(const char* text)
{
    return text != nullptr && breaksLine(text, std::strlen(text));
}

bool breaksLine(const Buffer& headers)
{
    for (uint64_t i = 0; i < HttpHeaderCount(headers); ++i) {
        const HttpHeader* h = HttpHeaderAt(headers, i);
        if (breaksLine(h->name) || breaksLine(h->value)) {
            return true;
        }
    }
    return false;
}

// The client's connection as the reply reader's source.
class SocketSource : public ByteSource
{
public:
    explicit SocketSource(NetSocket& socket) : m_socket(socket) {}
    int ReadLine(String& line) override { return m_socket.ReadLine(line); }
    int Read(void* buffer, size_t size, size_t* count) override { return m_socket.Read(buffer, size, count); }

private:
    NetSocket& m_socket;
};

} // namespace

// Target, credentials and client headers, shared by every client implementation.
class HttpClientImplCommon : public HttpClient::ImplBase
{
public:
    HttpClientImplCommon() : m_cryptoReady(crypto::Initialize() == 0) { ZeroCredentials(&m_credentials); }

    ~HttpClientImplCommon() override
    {
        FreeCredentials(&m_credentials);
        FreeHttpHeaders(m_clientHeaders);
    }

    int UseCredentials(const Credentials* credentials) override
    {
        FreeCredentials(&m_credentials);
        return ProcessCredentials(credentials, &m_credentials);
    }

    int Connect(const URL& url) override
    {
        if (!m_cryptoReady) {
            return ZQSRV_RC_NotSupported;
        }
        if (url.host.IsEmpty()) {
            return ZQSRV_RC_InvalidServerName;
        }
        if (!url.user.IsEmpty()) {
            Credentials plain;
            ZeroCredentials(&plain);
            plain.type = CREDENTIAL_USER_PLAIN;
            plain.user.userName = const_cast<char*>(url.user.Text());
            plain.user.password = const_cast<char*>(url.password.Text());
            const int rc = UseCredentials(&plain);
            if (rc != 0) {
                return rc;
            }
        }
        if (url.scheme.IsEmpty() || url.scheme.CompareNoCase("https") == 0) {
            m_useTls = true;
        } else if (url.scheme.CompareNoCase("http") == 0) {
            m_useTls = false;
        } else {
            return ZQSRV_RC_InvalidDataFormat;
        }
        m_port = url.port != 0 ? url.port : (m_useTls ? 443 : 80);
        m_host = url.host;
        m_targetSet = true;
        return ZQSRV_RC_Success;
    }

    int AddHeader(const char* name, const char* value) override
    {
        if (name == nullptr || breaksLine(name) || breaksLine(value)) {
            DebugPrint(ZQ_DBG_ERROR, "HttpClient::AddHeader: Invalid header\n");
            return ZQSRV_RC_InvalidParameter;
        }
        SetHttpHeader(m_clientHeaders, name, value, true);
        return ZQSRV_RC_Success;
    }

protected:
    bool m_cryptoReady;
    bool m_useTls = true;
    uint32_t m_port = 0;
    String m_host;
    Credentials m_credentials;
    Buffer m_clientHeaders;
    NetSocket m_socket;
    bool m_targetSet = false;
    bool m_requestPending = false;
};

class HttpClientImpl : public HttpClientImplCommon
{
public:
    ~HttpClientImpl() override
    {
        Close();
        dropResend();
    }

    int Connect(const URL& url) override
    {
        // A new target never reuses the old target's connection.
        Close();
        dropResend();
        m_targetSet = false;
        return HttpClientImplCommon::Connect(url);
    }

    void Close() override
    {
        if (m_socket.IsOpen()) {
            m_socket.Close();
            DebugPrint(ZQ_DBG_DETAIL, "HttpClient::Close: Connection closed\n");
        }
    }

    void SetTimeouts(const NetTimeouts& timeouts) override
    {
        m_timeouts = timeouts;
        m_socket.SetTimeouts(timeouts);
    }

    int SendRequest(const HttpRequest& request) override
    {
        return closingOnThrow([&]() { return send(request); });
    }

    int ReceiveResponse(HttpResponse& response) override
    {
        return closingOnThrow([&]() { return receive(response, nullptr); });
    }

    int ReceiveResponse(HttpResponse& response, const HttpBodySink& sink) override
    {
        return closingOnThrow([&]() { return receive(response, sink ? &sink : nullptr); });
    }

private:
    // A sink that throws (or memory that runs out) leaves half a request sent or the rest
    // of a reply unread; the connection goes with it, or the next exchange would be
    // garbled by that rest.
    template <class Exchange> int closingOnThrow(Exchange exchange)
    {
        try {
            return exchange();
        } catch (...) {
            Close();
            m_socket.SetDeadline(0);
            throw;
        }
    }

    void dropResend()
    {
        if (m_resend) {
            wipeRequest(*m_resend);
            m_resend.reset();
        }
    }

    std::string peer() const { return std::string(m_host.Text()) + ":" + std::to_string(m_port); }

    int send(const HttpRequest& request)
    {
        if (!m_cryptoReady) {
            return ZQSRV_RC_NotSupported;
        }
        if (!m_targetSet) {
            return ZQSRV_RC_NotConnected;
        }
        if (m_requestPending) {
            return ZQSRV_RC_InvalidOperation;
        }
        dropResend();
        // One deadline for the whole exchange: connect, request and reply.
        m_socket.SetDeadline(CClock::monotonicMs() + m_timeouts.exchangeMs);
        bool reused = m_socket.IsOpen();
        if (reused && m_socket.InputPending()) {
            // Bytes, or the end, on a connection with no request in flight: the peer is
            // closing it. A new one, so that no request has to be sent twice.
            DebugPrint(ZQ_DBG_DETAIL, "HttpClient::SendRequest: Kept-alive connection closed by the peer\n");
            m_socket.Close();
            reused = false;
        }
        int rc = transmit(request);
        if (rc == ZQSRV_RC_IOError && reused) {
            // The peer closed the kept-alive connection while it was idle.
            DebugPrint(ZQ_DBG_DETAIL, "HttpClient::SendRequest: Kept-alive connection lost, reconnecting\n");
            reused = false;
            rc = transmit(request);
        }
        if (rc != 0) {
            m_socket.SetDeadline(0);
            return rc;
        }
        m_requestPending = true;
        m_lastMethodHead = request.method.CompareNoCase("HEAD") == 0;
        // A request that may have reached the peer is sent again only when doing it twice
        // changes nothing: never a POST or a PATCH.
        if (reused && isIdempotent(request.method)) {
            m_resend.reset(new HttpRequest(request));
        }
        return ZQSRV_RC_Success;
    }

    // Writes one request, connecting first when no connection is open. Nothing is
    // written when a part of it would break its line.
    int transmit(const HttpRequest& request)
    {
        Buffer headers;
        AddHttpHeader(headers, "Host", m_host.Text());
        AddHttpHeader(headers, "Accept", "*/*");
        AddHttpHeader(headers, "Accept-Encoding", "identity");
        AddHttpHeader(headers, "Connection", "Keep-Alive");
        AddHttpHeader(headers, "User-Agent", "zarovira/3.6.0.0 (RIzere)");
        if (!request.body.IsEmpty()) {
            AddHttpHeader(headers, "Content-Type", "application/octet-string");
            AddHttpHeader(headers, "Content-Length",
                          String::FromFormat("%lu", static_cast<unsigned long>(request.body.Length())).Text());
        }
        int rc = addAuthorization(headers);
        if (rc != 0) {
            wipeHeaders(headers);
            Close();
            return rc;
        }
        MergeHttpHeaders(headers, m_clientHeaders);
        MergeHttpHeaders(headers, request.headers);
        if (!checkLines(request, headers)) {
            wipeHeaders(headers);
            return ZQSRV_RC_InvalidParameter;
        }
        String block;
        FormatHttpHeaders(headers, block);
        wipeHeaders(headers);
        rc = write(request, block);
        block.WipeAndClear();
        return rc;
    }

    bool checkLines(const HttpRequest& request, const Buffer& headers)
    {
        const char* part = nullptr;
        if (breaksLine(request.method)) {
            part = "its method";
        } else if (breaksLine(request.uri)) {
            part = "its target";
        }
        // The request's own list too: merging reads its texts only up to a NUL.
        if (breaksLine(headers) || breaksLine(request.headers)) {
            part = "a header";
        }
        if (part == nullptr) {
            return true;
        }
        DebugPrint(ZQ_DBG_ERROR, "HttpClient::SendRequest: Invalid character in request\n");
        LogMessage(ZQ_LOG_ERROR, "Refused to send a request to %s: CR, LF or NUL in %s", peer().c_str(), part);
        return false;
    }

    int write(const HttpRequest& request, const String& block)
    {
        if (!m_socket.IsOpen()) {
            const bool certificate = m_useTls && m_credentials.type == CREDENTIAL_CERTIFICATE_CONTEXT;
            const int rc = m_socket.Connect(m_host.Text(), m_port, m_useTls, certificate ? &m_credentials : nullptr);
            if (rc != 0) {
                return rc;
            }
        }
        String line(request.method);
        ToUpper(line.Data());
        line.AppendChar(' ');
        line.Append(request.uri);
        line.Append(" HTTP/1.1\r\n");
        int rc = m_socket.WriteString(line.Text());
        if (rc != 0) {
            DebugPrint(ZQ_DBG_ERROR, "HttpClient::SendRequest: Socket write failed (req)\n");
            Close();
            return rc;
        }
        rc = m_socket.Write(block.Text(), block.Length());
        if (rc == 0) {
            rc = m_socket.WriteString("\r\n");
        }
        if (rc != 0) {
            DebugPrint(ZQ_DBG_ERROR, "HttpClient::SendRequest: Socket write failed (headers)\n");
            Close();
            return rc;
        }
        if (!request.body.IsEmpty()) {
            rc = m_socket.Write(request.body.Text(), request.body.Length());
            if (rc != 0) {
                DebugPrint(ZQ_DBG_ERROR, "HttpClient::SendRequest: Socket write failed (body)\n");
                Close();
                return rc;
            }
        }
        rc = m_socket.Flush();
        if (rc != 0) {
            DebugPrint(ZQ_DBG_ERROR, "HttpClient::SendRequest: Socket flush failed\n");
            Close();
            return rc;
        }
        return ZQSRV_RC_Success;
    }

    int addAuthorization(Buffer& headers)
    {
        if (m_credentials.type == CREDENTIAL_USER_ENCODED) {
            char* user = DecodeCredential(m_credentials.user.userName);
            char* password = DecodeCredential(m_credentials.user.password);
            if (user == nullptr || password == nullptr) {
                WipeAndFree(user);
                WipeAndFree(password);
                DebugPrint(ZQ_DBG_ERROR, "HttpClient::SendRequest: Invalid credential encoding\n");
                return ZQSRV_RC_AccessDenied;
            }
            // Room for the whole pair at once: a growing copy would leave the user name
            // behind in the block it outgrew.
            const size_t userLength = std::strlen(user);
            const size_t passwordLength = std::strlen(password);
            String pair(static_cast<uint32_t>(userLength + 1 + passwordLength));
            pair.Append(user, static_cast<uint32_t>(userLength));
            pair.AppendChar(':');
            pair.Append(password, static_cast<uint32_t>(passwordLength));
            WipeAndFree(user);
            WipeAndFree(password);
            char* value = EncodeBase64(pair.Text(), pair.Length(), "Basic ");
            pair.WipeAndClear();
            AddHttpHeader(headers, "Authorization", value);
            WipeAndFree(value);
        } else if (m_credentials.type == CREDENTIAL_SESSION_TOKEN) {
            AddHttpHeader(headers, "X-Auth-Token", m_credentials.token);
        }
        return ZQSRV_RC_Success;
    }

    int receive(HttpResponse& response, const HttpBodySink* sink)
    {
        response.Reset();
        if (!m_cryptoReady) {
            return ZQSRV_RC_NotSupported;
        }
        if (!m_requestPending) {
            return ZQSRV_RC_InvalidOperation;
        }
        m_requestPending = false;
        const int rc = read(response, sink);
        dropResend();
        m_socket.SetDeadline(0);
        if (rc != 0) {
            Close();
            return rc;
        }
        if (GetHttpHeader(response.headers, "Connection").CompareNoCase("Keep-Alive") != 0) {
            Close();
        }
        return ZQSRV_RC_Success;
    }

    int read(HttpResponse& response, const HttpBodySink* sink)
    {
        if (!m_socket.IsOpen()) {
            return ZQSRV_RC_NotConnected;
        }
        SocketSource source(m_socket);
        HttpReplyReader reader(source, peer());
        int rc = reader.ReadStatus(response);
        if (rc != 0 && rc != ZQSRV_RC_TimedOut && reader.ReceivedNothing() && m_resend) {
            // A kept-alive connection the peer closed while idle ends before the reply's
            // first byte: the request is sent once more on a new connection.
            DebugPrint(ZQ_DBG_DETAIL, "HttpClient::ReceiveResponse: Kept-alive connection lost, sending again\n");
            Close();
            rc = transmit(*m_resend);
            if (rc == 0) {
                rc = reader.ReadStatus(response);
            }
        }
        if (rc == 0) {
            rc = reader.ReadHeaders(response);
        }
        if (rc == 0) {
            rc = reader.ReadBody(response, sink, m_lastMethodHead);
        }
        return rc;
    }

    NetTimeouts m_timeouts;
    bool m_lastMethodHead = false;
    // A copy of the request pending on a reused connection, for the one second send.
    std::unique_ptr<HttpRequest> m_resend;
};

HttpClient::HttpClient() : m_impl(new HttpClientImpl) {}

HttpClient::~HttpClient() = default;

} // namespace zqsrv
