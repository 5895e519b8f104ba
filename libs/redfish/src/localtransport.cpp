#include "redfish/localtransport.h"

#include "ombrixblob.h"
#include "qmexcommand.h"
#include "redfish/client.h"
#include "zqdebuglog.h"
#include "zqlog.h"
#include "zqmemory.h"
#include "zqrc.h"

#include <cstdlib>
#include <cstring>

namespace redfish {

namespace {

// Room for the channel's session id (32 bytes with channel security).
constexpr int kSessionKeyRoom = 64;

bool holdsLineBreakOrNul(const char* bytes, size_t length)
{
    return std::memchr(bytes, '\r', length) != nullptr || std::memchr(bytes, '\n', length) != nullptr ||
           std::memchr(bytes, '\0', length) != nullptr;
}

bool holdsLineBreakOrNul(const zqsrv::String& text)
{
    return holdsLineBreakOrNul(text.Text(), text.Length());
}

// A method, target or header that would end its line early and start another one.
bool requestSplitsLines(zqsrv::HttpRequest& request)
{
    if (holdsLineBreakOrNul(request.method) || holdsLineBreakOrNul(request.uri)) {
        return true;
    }
    for (uint64_t i = 0; i < zqsrv::HttpHeaderCount(request.headers); ++i) {
        const zqsrv::HttpHeader* h = zqsrv::HttpHeaderAt(request.headers, i);
        if (holdsLineBreakOrNul(h->name) || holdsLineBreakOrNul(h->value)) {
            return true;
        }
    }
    return false;
}

zqsrv::String withoutLeadingBlanks(const zqsrv::String& text)
{
    uint32_t i = 0;
    while (i < text.Length() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    return text.Mid(i);
}

} // namespace

int TunlErrorToRedfishError(uint32_t status)
{
    switch (status) {
    case 0:
        return ZQSRV_RC_Success;
    case 8:
    case 11:
    case 16:
    case 32:
    case 110:
        return ZQSRV_RC_IOError;
    case 13:
        return ZQSRV_RC_AccessDenied;
    case 19:
        return ZQSRV_RC_DriverNotInstalled;
    case 22:
    case 34:
        return ZQSRV_RC_InvalidParameter;
    case 71:
        return ZQSRV_RC_InvalidDataFormat;
    case 95:
        return ZQSRV_RC_NotSupported;
    default:
        return ZQSRV_RC_CantConnect;
    }
}

LocalTransport::LocalTransport(Client* client, TUNL::Channel* channel)
    : Transport(client), m_channel(channel != nullptr ? channel : &m_ownChannel)
{
    TunlInitialize(nullptr);
}

LocalTransport::~LocalTransport()
{
    m_ownChannel.Close();
    TunlTerminate();
}

int LocalTransport::UseCredentials(const zqsrv::Credentials* record)
{
    if (TunlHasCredentials() == 0) {
        const int status = TunlUseCredentials(record);
        if (status != 0) {
            return TunlErrorToRedfishError(static_cast<uint32_t>(status));
        }
    }
    return Transport::UseCredentials(record);
}

bool LocalTransport::IsConnected()
{
    QMEX::CMD::GetFandrilInfo probe(m_channel);
    probe.Execute();
    return channelOpen() && m_channel->status() == 0;
}

bool LocalTransport::CreateChannel()
{
    const int status = m_channel->Create(TUNL_CHANNEL_DEFAULT);
    m_channel->setStatus(static_cast<uint32_t>(status));
    if (!channelOpen() || status != 0) {
        return false;
    }
    return IsConnected();
}

void LocalTransport::UseChannelToken()
{
    if (m_channelTokenUsed || !sessionAuthToken().IsEmpty() || !channelOpen()) {
        return;
    }
    m_channelTokenUsed = true;
    char key[kSessionKeyRoom] = {};
    int length = kSessionKeyRoom;
    const int status = TunlGetSessionKey(m_channel->handle(), key, &length);
    if (status == 0 && length > 0 && length <= kSessionKeyRoom) {
        // The id is opaque bytes, sent as the value of a header line.
        if (holdsLineBreakOrNul(key, static_cast<size_t>(length))) {
            zqsrv::LogMessage(zqsrv::ZQ_LOG_WARN,
                              "The host channel's session id cannot be sent as a Redfish session "
                              "token (it holds a line break or NUL); logging in to Redfish instead");
        } else {
            sessionAuthToken().Assign(key, static_cast<uint32_t>(length));
            setOwnsSession(false);
            m_tokenFromChannel = true;
            zqsrv::DebugPrint(zqsrv::ZQ_DBG_DETAIL, "redfish::LocalTransport: Using QMEX session token\n");
        }
    }
    zqsrv::SecureZero(key, sizeof(key));
}

int LocalTransport::Login()
{
    const bool ready = channelOpen() ? IsConnected() : CreateChannel();
    if (!ready) {
        // A controller that answered the probe with a failure leaves status 0: still no road.
        const int rc = TunlErrorToRedfishError(m_channel->status());
        return rc != 0 ? rc : ZQSRV_RC_CantConnect;
    }
    UseChannelToken();
    if (!sessionAuthToken().IsEmpty()) {
        return ZQSRV_RC_Success;
    }
    return Transport::Login();
}

int LocalTransport::Logout()
{
    if (!channelOpen()) {
        return ZQSRV_RC_Success;
    }
    // The channel's session has no Redfish session resource: it ends with the channel.
    const int rc = m_tokenFromChannel ? ZQSRV_RC_Success : Transport::Logout();
    if (usesOwnChannel()) {
        m_channel->Close();
    }
    m_channelTokenUsed = false;
    m_tokenFromChannel = false;
    return rc;
}

int LocalTransport::SendRequest(zqsrv::HttpRequest& request, zqsrv::HttpResponse& response)
{
    if (!channelOpen() && !CreateChannel()) {
        const int rc = TunlErrorToRedfishError(m_channel->status());
        response.result = rc != 0 ? rc : ZQSRV_RC_CantConnect;
        return response.result;
    }
    UseChannelToken();
    zqsrv::SetHttpHeader(request.headers, "Host", "127.0.0.1", true);
    zqsrv::SetHttpHeader(request.headers, "Accept", "*/*", true);
    zqsrv::SetHttpHeader(request.headers, "Accept-Encoding", "identity", false);
    zqsrv::SetHttpHeader(request.headers, "Connection", "Keep-Alive", true);
    zqsrv::SetHttpHeader(request.headers, "User-Agent", "zarovira/3.6.0.0 (RIzere)", true);
    if (!sessionAuthToken().IsEmpty()) {
        zqsrv::SetHttpHeader(request.headers, "X-Auth-Token", sessionAuthToken().Text(), true);
    }
    // As on the network road, nothing from a caller may end a line of the request text.
    if (requestSplitsLines(request)) {
        zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, "redfish::LocalTransport::SendRequest: line break in the request\n");
        response.result = ZQSRV_RC_InvalidParameter;
        return response.result;
    }
    zqsrv::String text = CreateHttpRequest(request);
    zqsrv::Buffer reply;
    const int rc = Ombrix::BLOB::Redfish(m_channel, text.Text(), text.Length(), &reply);
    text.WipeAndClear();
    if (rc == Ombrix::BLOB::kSuccess) {
        ParseHttpResponse(reply, response);
    } else if (rc == Ombrix::BLOB::kTransactionFailed) {
        response.result = TunlErrorToRedfishError(m_channel->status());
    } else {
        response.result = ZQSRV_RC_GeneralFailure;
    }
    if (reply.Data() != nullptr) {
        zqsrv::SecureZero(reply.Data(), reply.Length());
    }
    return response.result;
}

zqsrv::String LocalTransport::CreateHttpRequest(const zqsrv::HttpRequest& request)
{
    uint64_t size = request.method.Length() + request.uri.Length() + request.body.Length() + 32;
    for (uint64_t i = 0; i < zqsrv::HttpHeaderCount(request.headers); ++i) {
        const zqsrv::HttpHeader* h = zqsrv::HttpHeaderAt(request.headers, i);
        size += h->name.Length() + h->value.Length() + 4;
    }
    zqsrv::String text;
    text.Reserve(static_cast<uint32_t>(size));
    for (uint32_t i = 0; i < request.method.Length(); ++i) {
        const char c = request.method[i];
        text.AppendChar(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    text.AppendChar(' ');
    text.Append(request.uri);
    text.Append(" HTTP/1.1\r\n");
    for (uint64_t i = 0; i < zqsrv::HttpHeaderCount(request.headers); ++i) {
        const zqsrv::HttpHeader* h = zqsrv::HttpHeaderAt(request.headers, i);
        text.Append(h->name);
        text.Append(": ");
        text.Append(h->value);
        text.Append("\r\n");
    }
    text.Append("\r\n");
    text.Append(request.body);
    return text;
}

zqsrv::String LocalTransport::ExtractStringFromResponse(Cursor& cursor, uint64_t count)
{
    const uint64_t left = cursor.bytes.Length() - cursor.position;
    const uint64_t n = count < left ? count : left;
    zqsrv::String out;
    if (n > 0) {
        out.Assign(reinterpret_cast<const char*>(cursor.bytes.Data() + cursor.position), static_cast<uint32_t>(n));
    }
    cursor.position += n;
    return out;
}

zqsrv::String LocalTransport::ExtractLineFromResponse(Cursor& cursor)
{
    const uint8_t* data = cursor.bytes.Data();
    const uint64_t length = cursor.bytes.Length();
    uint64_t end = cursor.position;
    while (end < length && data[end] != '\r' && data[end] != '\n') {
        ++end;
    }
    zqsrv::String line = ExtractStringFromResponse(cursor, end - cursor.position);
    if (end < length) {
        cursor.position += data[end] == '\r' && end + 1 < length && data[end + 1] == '\n' ? 2 : 1;
    }
    return line;
}

int LocalTransport::ParseHttpResponse(const zqsrv::Buffer& reply, zqsrv::HttpResponse& response)
{
    response.Reset();
    response.result = ZQSRV_RC_InvalidDataFormat;
    Cursor cursor{reply};
    const zqsrv::String version = ExtractStringFromResponse(cursor, 9);
    if (!version.Equals("HTTP/1.1 ")) {
        zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR,
                          "redfish::LocalTransport::ParseHttpResponse: Doesn't begin with HTTP/1.1\n");
        return response.result;
    }
    const zqsrv::String code = ExtractStringFromResponse(cursor, 4);
    const int status = std::atoi(code.Text());
    if (status < 100 || status > 999) {
        zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, "redfish::LocalTransport::ParseHttpResponse: Invalid status code\n");
        return response.result;
    }
    response.status = status;
    response.reason = ExtractLineFromResponse(cursor);
    uint64_t headers = 0;
    for (;;) {
        const zqsrv::String line = ExtractLineFromResponse(cursor);
        if (line.IsEmpty()) {
            break;
        }
        const uint32_t colon = line.Find(':');
        if (colon == zqsrv::String::npos) {
            zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR,
                              "redfish::LocalTransport::ParseHttpResponse: Header line has no colon\n");
            return response.result;
        }
        const zqsrv::String name = withoutLeadingBlanks(line.Mid(0, colon));
        const zqsrv::String value = withoutLeadingBlanks(line.Mid(colon + 1));
        zqsrv::AddHttpHeader(response.headers, name.Text(), value.Text());
        ++headers;
    }
    if (headers == 0) {
        zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, "redfish::LocalTransport::ParseHttpResponse: No headers found\n");
        return response.result;
    }
    response.body = ExtractStringFromResponse(cursor, reply.Length() - cursor.position);
    response.result = ZQSRV_RC_Success;
    return response.result;
}

} // namespace redfish
