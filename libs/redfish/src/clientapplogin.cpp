// The app-token logins over the virtual NIC. Their checks are the client's
// own; the token itself comes from the app-token store, which is not part of
// this build yet, so a login that passes the checks is not supported.
#include "redfish/client.h"

namespace redfish {

namespace {

constexpr uint32_t kAppIdLength = 36;

} // namespace

int Client::Login(const zqsrv::String& hostAppId, const zqsrv::String& salt)
{
    if (!pTransport) {
        return result(ZQSRV_RC_NotConnected);
    }
    if (!sessionAuthToken.IsEmpty()) {
        return result(ZQSRV_RC_NotSupported);
    }
    if (hostAppId.IsEmpty() || salt.IsEmpty() || hostAppId.Length() != kAppIdLength) {
        return result(ZQSRV_RC_InvalidParameter);
    }
    return result(ZQSRV_RC_NotSupported);
}

int Client::Login(const zqsrv::String& hostAppId, const zqsrv::String& hostAppName, const zqsrv::String& salt)
{
    if (!pTransport) {
        return result(ZQSRV_RC_NotConnected);
    }
    if (!sessionAuthToken.IsEmpty()) {
        return result(ZQSRV_RC_NotSupported);
    }
    if (hostAppId.IsEmpty() || hostAppName.IsEmpty() || salt.IsEmpty() || hostAppId.Length() != kAppIdLength) {
        return result(ZQSRV_RC_InvalidParameter);
    }
    return result(ZQSRV_RC_NotSupported);
}

} // namespace redfish
