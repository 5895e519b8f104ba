/*
 * Logs a client in to a Redfish service and out again. The transport keeps its own processed copy
 * of the credentials, while the session token, its location and the ownership flag live in the
 * Client and are reached through small accessors. UseCredentials has to come before Login, which
 * either posts a name and password to the session collection or adopts a ready token. A posted
 * login stores the token and location from the response headers, and Logout later deletes the
 * session at that location.
 */
#include "redfish/transport.h"

#include "redfish/client.h"
#include "redfishtext.h"
#include "zqdebuglog.h"
#include "zqmemory.h"
#include "zqrc.h"

namespace redfish {

namespace {

const char kSessionCollection[] = "/redfish/v1/SessionService/Sessions/";

// A decoded credential text, wiped when it goes.
class DecodedText
{
public:
    explicit DecodedText(char* text) : m_text(text) {}
    ~DecodedText() { zqsrv::WipeAndFree(m_text); }
    // A copy would hold the same pointer, and the text would be wiped and freed twice.
    DecodedText(const DecodedText&) = delete;
    DecodedText& operator=(const DecodedText&) = delete;
    const char* get() const { return m_text; }

private:
    char* m_text;
};

} // namespace

Transport::Transport(Client* client) : pClient(client)
{
    zqsrv::ZeroCredentials(&credentials);
}

Transport::~Transport()
{
    zqsrv::FreeCredentials(&credentials);
}

zqsrv::String& Transport::sessionAuthToken()
{
    return pClient->sessionAuthToken;
}

zqsrv::String& Transport::sessionLocation()
{
    return pClient->sessionLocation;
}

void Transport::setOwnsSession(bool owns)
{
    pClient->ownsSession = owns;
}

bool Transport::securityDisabled() const
{
    return pClient->m_SecurityDisabled;
}

// The old record is freed before the new one is read, so record must not point at this transport's
// own credentials. A failed ProcessCredentials leaves type 0, which Login refuses in its default
// branch.
int Transport::UseCredentials(const zqsrv::Credentials* record)
{
    zqsrv::FreeCredentials(&credentials);
    if (record != nullptr) {
        zqsrv::DebugPrint(zqsrv::ZQ_DBG_DETAIL, "redfish::Transport::UseCredentials: Using type %u credentials\n",
                          record->type);
    }
    return zqsrv::ProcessCredentials(record, &credentials);
}

int Transport::Login()
{
    switch (credentials.type) {
    case zqsrv::CREDENTIAL_NONE:
        return ZQSRV_RC_Success;
    case zqsrv::CREDENTIAL_USER_ENCODED: {
        // With security disabled nothing is decoded. The duplicate still gives DecodedText an
        // allocated block that it can wipe and free.
        DecodedText user(securityDisabled() ? zqsrv::DuplicateString("")
                                            : zqsrv::DecodeCredential(credentials.user.userName));
        DecodedText password(securityDisabled() ? zqsrv::DuplicateString("")
                                                : zqsrv::DecodeCredential(credentials.user.password));
        if (user.get() == nullptr || password.get() == nullptr) {
            zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, "redfish::Transport::Login: Invalid credential encoding\n");
            return ZQSRV_RC_AccessDenied;
        }
        // Name and password go in through AppendJsonStringContent, because a raw quote or
        // backslash would break the JSON string.
        zqsrv::String body("{\"UserName\":\"");
        text::AppendJsonStringContent(body, user.get());
        body.Append("\",\"Password\":\"");
        text::AppendJsonStringContent(body, password.get());
        body.Append("\"}");
        zqsrv::HttpResponse response;
        pClient->Post(kSessionCollection, body.Text(), response);
        // The body holds the password in plain form, so it is wiped as soon as the request is
        // done.
        body.WipeAndClear();
        const int rc = TakeLoginResponse(response);
        if (rc != 0) {
            zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, "redfish::Transport::Login: Login failed with error : %d\n", rc);
        }
        return rc;
    }
    case zqsrv::CREDENTIAL_CERTIFICATE_CONTEXT:
        zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, "redfish::Transport::Login: Unexpected certificate credentials\n");
        return ZQSRV_RC_NotSupported;
    case zqsrv::CREDENTIAL_SESSION_TOKEN:
        // An adopted token needs both text and a length. It is not tried against the service here,
        // and the session is marked as not owned.
        if (credentials.token[0] != '\0' && credentials.tokenLength != 0) {
            sessionAuthToken() = credentials.token;
            setOwnsSession(false);
            zqsrv::DebugPrint(zqsrv::ZQ_DBG_DETAIL, "redfish::Transport::Login: Using existing session\n");
            return ZQSRV_RC_Success;
        }
        zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, "redfish::Transport::Login: Invalid session token\n");
        return ZQSRV_RC_NotSupported;
    default:
        zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, "redfish::Transport::Login: Invalid credential type (%u)\n",
                          credentials.type);
        return ZQSRV_RC_NotSupported;
    }
}

// Without a token there is nothing to end, which counts as success. A token without a location
// cannot be deleted, since the location is the DELETE target.
int Transport::Logout()
{
    if (sessionAuthToken().IsEmpty()) {
        return ZQSRV_RC_Success;
    }
    if (sessionLocation().IsEmpty()) {
        return ZQSRV_RC_NotSupported;
    }
    zqsrv::HttpResponse response;
    const zqsrv::String location = sessionLocation();
    return pClient->Transaction("DELETE", location.Text(), nullptr, nullptr, 0, response);
}

bool Transport::IsConnected()
{
    return false;
}

int Transport::SendRequest(zqsrv::HttpRequest&, zqsrv::HttpResponse&)
{
    return ZQSRV_RC_NotSupported;
}

// A header that is absent leaves the client's earlier value as it was.
void Transport::ExtractSessionInfoFromLoginResponse(const zqsrv::HttpResponse& response)
{
    if (response.result != 0) {
        return;
    }
    const zqsrv::String token = zqsrv::GetHttpHeader(response.headers, "X-Auth-Token");
    if (!token.IsEmpty()) {
        sessionAuthToken() = token;
    }
    const zqsrv::String location = zqsrv::GetHttpHeader(response.headers, "Location");
    if (!location.IsEmpty()) {
        const zqsrv::String path = text::AbsoluteLocationPath(location);
        sessionLocation() = path.IsEmpty() ? location : path;
    }
}

// The status check must run before the extraction: a 404 turns result into
// ZQSRV_RC_HttpErrorStatus, so no token is taken from it, while a 201 passes. An error already in
// result is kept.
int Transport::TakeLoginResponse(zqsrv::HttpResponse& response)
{
    if (response.result == 0 && (response.status < 200 || response.status > 206)) {
        response.result = ZQSRV_RC_HttpErrorStatus;
    }
    ExtractSessionInfoFromLoginResponse(response);
    return response.result;
}

} // namespace redfish
