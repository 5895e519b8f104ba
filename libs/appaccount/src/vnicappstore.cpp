// The app-account operations on the app-token store alone.
#include "appaccount/vnicappaccounts.h"

#include "appaccountreply.h"
#include "tpm/scopedapptokenstore.h"
#include "tpm/tpmrequesthandler.h"
#include "zqrc.h"

using appaccount::end;
using appaccount::fail;
using appaccount::run;

namespace VNIC {

// Each operation here hands its name, the host app ID and a lambda to run, whose result becomes
// the return code. The lambdas that touch the store build their own ScopedAppTokenStore, so no
// store object is shared between calls. They capture the arguments by reference, so run has to
// invoke them before it returns.
int SaveAppToken(const zqsrv::String& hostAppId, const zqsrv::String& token, const zqsrv::String& salt)
{
    return run("SaveAppToken", hostAppId, [&](const TPMLogContext&) -> int {
        ScopedAppTokenStore store;
        return TPMRequestHandler::SaveAppToken(store.get(), hostAppId, token, salt);
    });
}

int RetrieveAppToken(const zqsrv::String& hostAppId, const zqsrv::String& salt, zqsrv::String& token)
{
    return run("RetrieveAppToken", hostAppId, [&](const TPMLogContext&) -> int {
        ScopedAppTokenStore store;
        return TPMRequestHandler::RetrieveAppToken(store.get(), hostAppId, salt, token);
    });
}

int RemoveAppTokenTPM(const zqsrv::String& hostAppId)
{
    return run("RemoveAppTokenTPM", hostAppId, [&](const TPMLogContext&) -> int {
        ScopedAppTokenStore store;
        return TPMRequestHandler::RemoveAppToken(store.get(), hostAppId);
    });
}

// appIds reaches the handler as the caller passed it; nothing is cleared here first.
int GetAppIdsInTPM(const zqsrv::String& hostAppId, std::vector<zqsrv::String>& appIds)
{
    return run("GetAppIdsInTPM", hostAppId, [&](const TPMLogContext&) -> int {
        ScopedAppTokenStore store;
        return TPMRequestHandler::GetAppIdsInBlob(store.get(), hostAppId, appIds);
    });
}

int Sign(const zqsrv::String& hostAppId, const zqsrv::String& data, zqsrv::String& signature, bool& keyPresent)
{
    return run("Sign", hostAppId, [&](const TPMLogContext&) -> int {
        ScopedAppTokenStore store;
        return TPMRequestHandler::Sign(store.get(), hostAppId, data, signature, keyPresent);
    });
}

// An absent ID is not an error: it takes the same return path as a present one, so callers must
// read exists as well as the code.
int AppIdExistsInTPM(const zqsrv::String& hostAppId, bool& exists)
{
    return run("AppIdExistsInTPM", hostAppId, [&](const TPMLogContext& log) -> int {
        // Rejecting a wrong length comes before exists is written, so a 35-character ID leaves the
        // caller's value untouched.
        if (hostAppId.Length() != 36) {
            return fail(log, "InvalidParameter", ZQSRV_RC_InvalidParameter);
        }
        // Cleared before the lookup, so a failed listing also leaves false.
        exists = false;
        std::vector<zqsrv::String> appIds;
        // This nested call passes through run again and opens its own store, which is why none is
        // opened here.
        const int rc = GetAppIdsInTPM(hostAppId, appIds);
        if (rc != 0) {
            return fail(log, "GetAppIdsInTPM failed", rc);
        }
        // The loop does not stop at a match, so a duplicate ID would be logged again.
        for (const zqsrv::String& id : appIds) {
            if (id.Equals(hostAppId)) {
                exists = true;
                log.Log(TPMLogContext::Info, "AppId Present");
            }
        }
        return end(log);
    });
}

} // namespace VNIC
