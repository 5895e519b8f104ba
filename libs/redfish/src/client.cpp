/*
 * Connects callers to a Redfish service through one transport, picked once from a server name or a
 * borrowed channel and kept until a reset. A login leaves a token and a location in the client;
 * requests sent through Transaction carry that token, and Logout hands both to the transport
 * before wiping them. Transaction builds and sends the request, follows at most one redirect and
 * turns the HTTP status into a result code, while Download streams a reply body to a sink over the
 * network transport only. The order is therefore server name, login or adopted token, requests,
 * logout.
 */
#include "redfish/client.h"

#include "channelroad.h"
#include "redfish/networktransport.h"
#include "redfish/transport.h"
#include "redfishtext.h"
#include "vnic/vnic.h"
#include "zqdebuglog.h"
#include "zqurl.h"

#include <cstring>

namespace redfish {

namespace {

// HTTP's permanent redirect that keeps method and body, so the same request can be sent again with
// only its target changed.
constexpr int kPermanentRedirect = 308;

// Null counts as having no break, which lets UseAuthToken pass its optional location straight in.
bool hasLineBreak(const char* text)
{
    return text != nullptr && std::strpbrk(text, "\r\n") != nullptr;
}

// A request's headers carry the session token and its body may carry a password:
// neither outlives the request in memory.
void wipeRequest(zqsrv::HttpRequest& request)
{
    // Only the header values are overwritten; the names hold nothing secret and stay in the list.
    for (uint64_t i = 0; i < zqsrv::HttpHeaderCount(request.headers); ++i) {
        zqsrv::HttpHeaderAt(request.headers, i)->value.WipeAndClear();
    }
    request.body.WipeAndClear();
}

} // namespace

Client::Client() = default;

// A constructor returns nothing, so a refused name shows only in GetLastError and in the null
// transport.
Client::Client(const char* serverName)
{
    SetServerName(serverName);
}

// The logout comes first because it needs the transport, the token and the location. The token is
// wiped again here for a session the client does not own, where Logout is skipped.
Client::~Client()
{
    if (ownsSession) {
        Logout();
    }
    sessionAuthToken.WipeAndClear();
    pTransport.reset();
    zqsrv::FreeHttpHeaders(defaultHeaders);
}

int Client::SetServerName(const char* serverName)
{
    if (pTransport) {
        return result(ZQSRV_RC_NotSupported);
    }
    if (serverName == nullptr || *serverName == '\0') {
        return result(ZQSRV_RC_InvalidParameter);
    }
    zqsrv::String name(serverName);
    // The whole name is compared, without regard to case: "LOCAL:" matches, but "local:1" falls
    // through and is parsed as a URL.
    if (name.CompareNoCase("local:") == 0) {
        name = "tunl:";
    }
    if (name.CompareNoCase("vnic:") == 0) {
        const zqsrv::String address = VNIC::GetIPAddress();
        // Nothing has been changed at this point, so after -6 the caller may set a name again on
        // the same client.
        if (address.IsEmpty()) {
            return result(ZQSRV_RC_InvalidServerName);
        }
        const int port = VNIC::GetServicePort();
        name = zqsrv::String("https://") + address;
        // 443 is what https uses by default, and 0 is treated as no port given; a port of 8443
        // appends ":8443".
        if (port != 0 && port != 443) {
            name.AppendFormat(":%d", port);
        }
        // The app-token logins refuse to run without this flag.
        vnicMode = true;
    }
    if (name.CompareNoCase("tunl:") == 0) {
        pTransport = MakeLocalTransport(this, nullptr);
        // A null transport leaves the client as unconnected as before, so another server name can
        // still be set after this -5.
        return result(pTransport ? ZQSRV_RC_Success : ZQSRV_RC_DriverNotInstalled);
    }
    zqsrv::URL url;
    url.Parse(name.Text());
    // Whatever scheme was given, the connection uses https. A user name or password written into
    // the URL is dropped; credentials come in through Login.
    url.scheme = "https";
    url.user.Clear();
    url.password.Clear();
    // Success here means only that a transport exists. A URL the HTTP client refuses shows up
    // later, as -11 from each request.
    pTransport.reset(new NetworkTransport(this, url));
    return result(ZQSRV_RC_Success);
}

int Client::UseLocalServer(TUNL::Channel* channel)
{
    if (pTransport) {
        return result(ZQSRV_RC_NotSupported);
    }
    if (channel == nullptr) {
        return result(ZQSRV_RC_InvalidParameter);
    }
    pTransport = MakeLocalTransport(this, channel);
    return result(pTransport ? ZQSRV_RC_Success : ZQSRV_RC_DriverNotInstalled);
}

int Client::Login(const zqsrv::Credentials* credentials)
{
    if (!pTransport) {
        return result(ZQSRV_RC_NotConnected);
    }
    // A second login would overwrite the token and location of the open session, which could then
    // no longer be ended.
    if (!sessionAuthToken.IsEmpty()) {
        return result(ZQSRV_RC_NotSupported);
    }
    if (credentials == nullptr) {
        return result(ZQSRV_RC_InvalidParameter);
    }
    const int rc = pTransport->UseCredentials(credentials);
    if (rc != 0) {
        return result(rc);
    }
    return result(pTransport->Login());
}

int Client::Login(const char* userName, const char* password)
{
    if (!pTransport) {
        return result(ZQSRV_RC_NotConnected);
    }
    if (!sessionAuthToken.IsEmpty()) {
        return result(ZQSRV_RC_NotSupported);
    }
    // Asked before the name is checked, because with channel security off a login without user
    // name or password is let through.
    m_SecurityDisabled = ChannelSecurityDisabled();
    // An empty password is accepted, a null one is not; the user name must hold at least one
    // character.
    const bool named = userName != nullptr && *userName != '\0' && password != nullptr;
    if (!m_SecurityDisabled && !named) {
        return result(ZQSRV_RC_InvalidParameter);
    }
    zqsrv::Credentials record;
    zqsrv::ZeroCredentials(&record);
    record.type = zqsrv::CREDENTIAL_USER_PLAIN;
    // The record borrows the caller's strings for the length of this call. The casts only fit the
    // record's field types; nothing here writes through them.
    record.user.userName = const_cast<char*>(userName != nullptr ? userName : "");
    record.user.password = const_cast<char*>(password != nullptr ? password : "");
    return Login(&record);
}

int Client::Login(const char* appIdAndSalt)
{
    // The first colon splits the text, so "ID:ab:cd" gives the id "ID" and the salt "ab:cd". The
    // length of the id is checked by the login this passes on to.
    const char* colon = appIdAndSalt != nullptr ? std::strchr(appIdAndSalt, ':') : nullptr;
    if (colon == nullptr) {
        return result(ZQSRV_RC_InvalidParameter);
    }
    zqsrv::String appId;
    appId.Assign(appIdAndSalt, static_cast<uint32_t>(colon - appIdAndSalt));
    zqsrv::String salt(colon + 1);
    const int rc = Login(appId, salt);
    salt.WipeAndClear();
    return rc;
}

int Client::Logout()
{
    if (!pTransport) {
        return result(ZQSRV_RC_NotConnected);
    }
    // The transport needs token and location to end the session, so they are emptied only
    // afterwards, and also when it fails.
    const int rc = pTransport->Logout();
    sessionAuthToken.WipeAndClear();
    sessionLocation.Clear();
    return result(rc);
}

void Client::AbandonSession()
{
    sessionAuthToken.WipeAndClear();
    sessionLocation.Clear();
    ownsSession = false;
}

int Client::UseAuthToken(const char* token, const char* location)
{
    if (!pTransport) {
        return result(ZQSRV_RC_NotConnected);
    }
    if (!sessionAuthToken.IsEmpty()) {
        return result(ZQSRV_RC_NotSupported);
    }
    // A line break would end the header it is sent in.
    if (token == nullptr || *token == '\0' || (location != nullptr && *location == '\0') || hasLineBreak(token) ||
        hasLineBreak(location)) {
        return result(ZQSRV_RC_InvalidParameter);
    }
    sessionAuthToken = token;
    sessionLocation = location != nullptr ? location : "";
    // The session belongs to whoever opened it, so the destructor must not end it.
    ownsSession = false;
    return result(ZQSRV_RC_Success);
}

int Client::Transaction(const char* method, const char* uri, const zqsrv::Buffer* extraHeaders, const void* body,
                        size_t length, zqsrv::HttpResponse& response)
{
    if (!pTransport) {
        return result(ZQSRV_RC_NotConnected);
    }
    // The body test refuses both a null body with a length and a non-null body with length 0; Post
    // with "" therefore answers -2.
    if (method == nullptr || *method == '\0' || uri == nullptr || *uri == '\0' || (body == nullptr) != (length == 0) ||
        length > zqsrv::kMaxHttpBodyLength) {
        return result(ZQSRV_RC_InvalidParameter);
    }
    zqsrv::HttpRequest request;
    request.method = method;
    request.uri = uri;
    zqsrv::MergeHttpHeaders(request.headers, defaultHeaders);
    if (extraHeaders != nullptr) {
        zqsrv::MergeHttpHeaders(request.headers, *extraHeaders);
    }
    if (body != nullptr) {
        request.body.Assign(static_cast<const char*>(body), static_cast<uint32_t>(length));
        const bool typed = !zqsrv::GetHttpHeader(request.headers, "Content-Type").IsEmpty() ||
                           !zqsrv::GetHttpHeader(request.headers, "Content-Encoding").IsEmpty();
        // A body that already holds a CR anywhere is left as it is, so mixed line ends are not
        // doubled.
        if (!typed && request.body.Find('\n') != zqsrv::String::npos &&
            request.body.Find('\r') == zqsrv::String::npos) {
            request.body.Replace("\n", "\r\n");
        }
        zqsrv::SetHttpHeader(request.headers, "Content-Type", "application/json", false);
        // Counted after the line ends were changed: "a\nb" comes in as 3 bytes and goes out as 4.
        const zqsrv::String contentLength =
            zqsrv::String::FromFormat("%lu", static_cast<unsigned long>(request.body.Length()));
        zqsrv::SetHttpHeader(request.headers, "Content-Length", contentLength.Text(), true);
    }
    const int rc = Transaction(request, response);
    wipeRequest(request);
    return rc;
}

int Client::Transaction(zqsrv::HttpRequest& request, zqsrv::HttpResponse& response)
{
    if (!pTransport) {
        return result(ZQSRV_RC_NotConnected);
    }
    // Set at sending time from the client's own token, so callers never pass it themselves.
    if (!sessionAuthToken.IsEmpty()) {
        zqsrv::SetHttpHeader(request.headers, "X-Auth-Token", sessionAuthToken.Text(), true);
    }
    if (!omitODataVersion) {
        zqsrv::SetHttpHeader(request.headers, "OData-Version", "4.0", true);
    }
    int rc = pTransport->SendRequest(request, response);
    response.result = rc;
    if (rc == 0 && response.status == kPermanentRedirect) {
        // Only the path of an absolute location is followed, on the same server.
        const zqsrv::String path = text::AbsoluteLocationPath(zqsrv::GetHttpHeader(response.headers, "Location"));
        if (!path.IsEmpty()) {
            const zqsrv::String shown = text::MaskUriCredentials(path);
            zqsrv::DebugPrint(zqsrv::ZQ_DBG_DETAIL, "redfish::Client::Transaction: Redirect to %s\n", shown.Text());
            // The same request, token included, goes out once more. The second reply is not
            // examined for another redirect, so a second 308 ends as -12.
            request.uri = path;
            rc = pTransport->SendRequest(request, response);
            response.result = rc;
            if (rc != 0) {
                return result(rc);
            }
        }
    }
    // A status outside 200 to 299 becomes an error although the exchange worked: 401 gives -8,
    // while 404 or a 308 without a usable path gives -12. The response keeps status and body for
    // the caller.
    if (response.result == 0 && (response.status < 200 || response.status > 299)) {
        response.result = response.status == 401 ? ZQSRV_RC_AccessDenied : ZQSRV_RC_HttpErrorStatus;
    }
    return result(response.result);
}

int Client::Post(const char* uri, const char* body, zqsrv::HttpResponse& response)
{
    // A null body becomes length 0, which Transaction accepts as a POST without a body.
    return Transaction("POST", uri, nullptr, body, body != nullptr ? std::strlen(body) : 0, response);
}

int Client::Download(const char* uri, const zqsrv::HttpBodySink& sink, int64_t exchangeMs,
                     zqsrv::HttpResponse& response)
{
    if (!pTransport) {
        return result(ZQSRV_RC_NotConnected);
    }
    // Streaming exists only on the network transport; with another transport the cast gives null.
    auto* network = dynamic_cast<NetworkTransport*>(pTransport.get());
    if (network == nullptr) {
        return result(ZQSRV_RC_NotSupported);
    }
    if (uri == nullptr || *uri == '\0' || !sink || exchangeMs <= 0) {
        return result(ZQSRV_RC_InvalidParameter);
    }
    zqsrv::HttpRequest request;
    request.method = "GET";
    request.uri = uri;
    zqsrv::MergeHttpHeaders(request.headers, defaultHeaders);
    if (!omitODataVersion) {
        zqsrv::SetHttpHeader(request.headers, "OData-Version", "4.0", true);
    }
    int rc = network->SendRequestStreamed(request, response, sink, exchangeMs);
    wipeRequest(request);
    // Same mapping as in Transaction, but a 308 is not followed here and ends as -12.
    if (rc == 0 && (response.status < 200 || response.status > 299)) {
        rc = response.status == 401 ? ZQSRV_RC_AccessDenied : ZQSRV_RC_HttpErrorStatus;
    }
    response.result = rc;
    return result(rc);
}

void Client::Reset()
{
    Logout();
    pTransport.reset();
    zqsrv::FreeHttpHeaders(defaultHeaders);
    // Set after Logout, which stores its own result; -1 is the value of a newly built client.
    lastError = -1;
    m_SecurityDisabled = false;
    ownsSession = true;
    omitODataVersion = false;
    vnicMode = false;
}

} // namespace redfish
