#include "zqhttp.h"

#include "zqcrypto.h"
#include "zqdebuglog.h"
#include "zqlog.h"
#include "zqmemory.h"
#include "zqrc.h"
#include "zqtext.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

namespace zqsrv {

namespace {

constexpr size_t kReadPiece = 256 * 1024;
constexpr uint64_t kFirstBodyStep = 64 * 1024;

// Wipes every value before the list goes: a request's headers may carry credentials.
void wipeHeaders(Buffer& list)
{
    for (uint64_t i = 0; i < HttpHeaderCount(list); ++i) {
        HttpHeaderAt(list, i)->value.WipeAndClear();
    }
    FreeHttpHeaders(list);
}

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
    ~HttpClientImpl() override { Close(); }

    int Connect(const URL& url) override
    {
        // A new target never reuses the old target's connection.
        Close();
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

    void SetTimeouts(const NetTimeouts& timeouts) override { m_socket.SetTimeouts(timeouts); }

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
        rc = addAuthorization(headers);
        if (rc != 0) {
            wipeHeaders(headers);
            Close();
            return rc;
        }
        MergeHttpHeaders(headers, m_clientHeaders);
        MergeHttpHeaders(headers, request.headers);
        String block;
        FormatHttpHeaders(headers, block);
        wipeHeaders(headers);
        rc = m_socket.WriteString(block.Text());
        if (rc == 0) {
            rc = m_socket.WriteString("\r\n");
        }
        block.WipeAndClear();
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
        m_requestPending = true;
        m_lastMethodHead = std::strncmp(line.Text(), "HEAD ", 5) == 0;
        return ZQSRV_RC_Success;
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
            throw;
        }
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
            String pair(user);
            pair.AppendChar(':');
            pair.Append(password);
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
        if (!m_socket.IsOpen()) {
            return ZQSRV_RC_NotConnected;
        }
        int rc = ReceiveResponseStatus(response);
        if (rc == 0) {
            rc = ReceiveResponseHeaders(response);
        }
        if (rc == 0) {
            rc = ReceiveResponseBody(response, sink);
        }
        if (rc != 0) {
            Close();
            return rc;
        }
        if (GetHttpHeader(response.headers, "Connection").CompareNoCase("Keep-Alive") != 0) {
            Close();
        }
        return ZQSRV_RC_Success;
    }

    int ReceiveResponseStatus(HttpResponse& response)
    {
        String line;
        const int rc = m_socket.ReadLine(line);
        if (rc != 0) {
            DebugPrint(ZQ_DBG_ERROR, "HttpClient::ReceiveResponseStatus: Socket.ReadLine failed\n");
            return rc;
        }
        if (line.Length() < 9 ||
            (std::strncmp(line.Text(), "HTTP/1.1 ", 9) != 0 && std::strncmp(line.Text(), "HTTP/1.0 ", 9) != 0)) {
            DebugPrint(ZQ_DBG_ERROR, "HttpClient::ReceiveResponseStatus: Response doesn't begin with HTTP/1.1\n");
            return ZQSRV_RC_InvalidDataFormat;
        }
        const String code = line.Mid(9, 4);
        const int status = std::atoi(code.Text());
        if (status < 100 || status > 999) {
            DebugPrint(ZQ_DBG_ERROR, "HttpClient::ReceiveResponseStatus: Invalid status code\n");
            return ZQSRV_RC_InvalidDataFormat;
        }
        response.status = status;
        response.reason = line.Mid(13);
        response.reason.Trim();
        if (status < 200 || status > 299) {
            DebugPrint(ZQ_DBG_DETAIL, "HttpClient::ReceiveResponseStatus: %d %s\n", status, response.reason.Text());
        }
        return ZQSRV_RC_Success;
    }

    int ReceiveResponseHeaders(HttpResponse& response)
    {
        for (;;) {
            String line;
            const int rc = m_socket.ReadLine(line);
            if (rc != 0) {
                DebugPrint(ZQ_DBG_ERROR, "HttpClient::ReceiveResponseHeaders: Socket read failed\n");
                return rc;
            }
            if (line.IsEmpty()) {
                // The stream ended before the blank line that closes the header block.
                DebugPrint(ZQ_DBG_ERROR, "HttpClient::ReceiveResponseHeaders: Socket read failed\n");
                return ZQSRV_RC_IOError;
            }
            line.TrimRight();
            if (line.IsEmpty()) {
                return ZQSRV_RC_Success;
            }
            const uint32_t colon = line.Find(':');
            if (colon == String::npos || colon == 0) {
                DebugPrint(ZQ_DBG_ERROR, "HttpClient::ReceiveResponseHeaders: Invalid header: %s\n", line.Text());
                return ZQSRV_RC_InvalidDataFormat;
            }
            const String name = line.Mid(0, colon);
            const String value = line.Mid(colon + 1);
            AddHttpHeader(response.headers, name.Text(), value.Text());
        }
    }

    // Reads exactly n body bytes into the response or the sink.
    int readBodyBytes(HttpResponse& response, const HttpBodySink* sink, uint64_t n, uint64_t expectedTotal,
                      uint64_t* received)
    {
        uint64_t left = n;
        while (left > 0) {
            const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, kReadPiece));
            uint8_t* target = nullptr;
            if (sink != nullptr) {
                m_scratch.resize(kReadPiece);
                target = m_scratch.data();
            } else {
                String& body = response.body;
                const uint64_t have = body.Length();
                const uint64_t need = have + piece;
                if (body.Capacity() < need) {
                    // Grow with what actually arrives, so a claimed length alone sizes nothing.
                    const uint64_t doubled = std::max<uint64_t>(uint64_t(body.Capacity()) * 2, kFirstBodyStep);
                    const uint64_t room = std::min<uint64_t>(std::max<uint64_t>(need, doubled), expectedTotal);
                    body.Reserve(static_cast<uint32_t>(room), true);
                }
                target = reinterpret_cast<uint8_t*>(body.Data()) + have;
            }
            size_t got = 0;
            const int rc = m_socket.Read(target, piece, &got);
            if (sink == nullptr && got > 0) {
                response.body.SetLength(static_cast<uint32_t>(response.body.Length() + got), true);
            }
            *received += got;
            if (rc != 0) {
                DebugPrint(ZQ_DBG_ERROR, "HttpClient::ReceiveResponseBody: Socket read failed\n");
                return rc;
            }
            if (sink != nullptr && got > 0) {
                const int sinkRc = (*sink)(target, got);
                if (sinkRc != 0) {
                    return sinkRc;
                }
            }
            if (got < piece) {
                LogMessage(ZQ_LOG_ERROR, "The connection to %s:%u closed after %llu of %llu body bytes", m_host.Text(),
                           m_port, static_cast<unsigned long long>(*received),
                           static_cast<unsigned long long>(expectedTotal));
                return ZQSRV_RC_IOError;
            }
            left -= got;
        }
        return ZQSRV_RC_Success;
    }

    int refuseLength(const char* what, unsigned long long value)
    {
        LogMessage(ZQ_LOG_ERROR, "Refused a reply from %s:%u: %s of %llu bytes exceeds the limit of %llu bytes",
                   m_host.Text(), m_port, what, value, static_cast<unsigned long long>(kMaxHttpBodyLength));
        return ZQSRV_RC_InvalidDataFormat;
    }

    int ReceiveResponseBody(HttpResponse& response, const HttpBodySink* sink)
    {
        const uint64_t limit = sink != nullptr ? UINT64_MAX : kMaxHttpBodyLength;
        uint64_t total = 0;
        if (m_lastMethodHead || response.status == 204 || response.status == 304 ||
            (response.status >= 100 && response.status < 200)) {
            return ZQSRV_RC_Success; // these replies carry no body
        }
        if (GetHttpHeader(response.headers, "Transfer-Encoding").Equals("chunked")) {
            for (;;) {
                String line;
                int rc = m_socket.ReadLine(line);
                if (rc == 0 && line.IsEmpty()) {
                    rc = ZQSRV_RC_IOError; // the stream ended inside the body
                }
                if (rc != 0) {
                    DebugPrint(ZQ_DBG_ERROR, "HttpClient::ReceiveResponseBody: Socket read failed\n");
                    return rc;
                }
                // A size line that is not hex would read as 0, the last chunk, and pass
                // a cut-off body as complete.
                const char* sizeText = line.Text();
                char* sizeEnd = nullptr;
                errno = 0;
                const unsigned long long size = std::strtoull(sizeText, &sizeEnd, 16);
                if (!std::isxdigit(static_cast<unsigned char>(sizeText[0])) ||
                    (*sizeEnd != '\0' && *sizeEnd != ';' && *sizeEnd != ' ' && *sizeEnd != '\t' && *sizeEnd != '\r' &&
                     *sizeEnd != '\n')) {
                    LogMessage(ZQ_LOG_ERROR, "Refused a reply from %s:%u: malformed chunk size line", m_host.Text(),
                               m_port);
                    return ZQSRV_RC_InvalidDataFormat;
                }
                if (errno == ERANGE || size > limit - total) {
                    return refuseLength("a chunk", size);
                }
                if (size > 0) {
                    rc = readBodyBytes(response, sink, size, total + size, &total);
                    if (rc != 0) {
                        return rc;
                    }
                }
                line.Clear();
                rc = m_socket.ReadLine(line);
                if (rc != 0) {
                    DebugPrint(ZQ_DBG_ERROR, "HttpClient::ReceiveResponseBody: Socket read failed\n");
                    return rc;
                }
                if (size == 0) {
                    break;
                }
            }
        } else {
            const String text = GetHttpHeader(response.headers, "Content-Length");
            errno = 0;
            const unsigned long long n = std::strtoull(text.Text(), nullptr, 10);
            if (errno == ERANGE || n > limit || text.Find('-') != String::npos) {
                return refuseLength("a Content-Length", n);
            }
            if (n > 0) {
                const int rc = readBodyBytes(response, sink, n, n, &total);
                if (rc != 0) {
                    return rc;
                }
            }
        }
        DebugPrint(ZQ_DBG_DETAIL, "HttpClient::ReceiveResponseBody: Received %lu bytes\n",
                   static_cast<unsigned long>(total));
        return ZQSRV_RC_Success;
    }

    bool m_lastMethodHead = false;
    std::vector<uint8_t> m_scratch;
};

HttpClient::HttpClient() : m_impl(new HttpClientImpl) {}

HttpClient::~HttpClient() = default;

} // namespace zqsrv
