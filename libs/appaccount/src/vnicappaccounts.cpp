// The app-account operations that talk to the controller.
#include "appaccount/vnicappaccounts.h"

#include "appaccountreply.h"
#include "redfish/client.h"
#include "vnic/vnicconstants.h"
#include "zqdebuglog.h"
#include "zqrc.h"

#include <memory>

using appaccount::end;
using appaccount::fail;
using appaccount::JsonDocument;
using appaccount::run;

namespace {

// Checked by the operations that register, re-create, remove on both sides or compare. The login,
// the listing and the removal at the controller alone take the id as it comes.
constexpr uint32_t kAppIdLength = 36;

bool validAppId(const zqsrv::String& hostAppId)
{
    return !hostAppId.IsEmpty() && hostAppId.Length() == kAppIdLength;
}

// The login of both forms: with the app name the app-token login renews the token.
int loginOn(const char* operation, const zqsrv::String& hostAppId, const zqsrv::String* hostAppName,
            const AppAccountCredentials& credentials, redfish::Client& client)
{
    return run(operation, hostAppId, [&](const TPMLogContext& log) -> int {
        // Comes before the client is touched, so a failure here leaves the caller's client as it
        // was.
        int rc = VNIC::ReadyToUse();
        if (rc != 0) {
            return fail(log, "ReadyToUse failed", rc);
        }
        rc = client.SetServerName(Ombrix::VNIC::kVnicServerName);
        if (rc != 0) {
            zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, "VNIC::RedfishLogin: SetServerName failed, %s (%d)\n",
                              GetErrorString(rc), rc);
            return rc;
        }
        // useSalt alone picks the kind of login; this function does not call IsValid, so callers
        // that need complete credentials check them beforehand. hostAppName is dereferenced only
        // on the branch where it is not null.
        if (credentials.useSalt) {
            rc = hostAppName != nullptr ? client.Login(hostAppId, *hostAppName, credentials.salt)
                                        : client.Login(hostAppId, credentials.salt);
            if (rc != 0) {
                zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, "VNIC::RedfishLogin with salt: Redfish login failed: %s (%d)\n",
                                  GetErrorString(rc), rc);
                return rc;
            }
        } else {
            rc = client.Login(credentials.userName.Text(), credentials.password.Text());
            if (rc != 0) {
                zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR,
                                  "VNIC::RedfishLogin with UID and PWD: Redfish login failed: %s (%d)\n",
                                  GetErrorString(rc), rc);
                return rc;
            }
        }
        // The login stays with the caller's client, which is how listOn can send its request on it
        // straight afterwards.
        return end(log);
    });
}

// The client belongs to the caller, so a caller can go on with the session that read the list, as
// a removal by name and a re-creation do. loginOperation only names the log context of the nested
// login.
int listOn(const char* operation, const char* loginOperation, const zqsrv::String& hostAppId,
           const zqsrv::String* hostAppName, const AppAccountCredentials& credentials, redfish::Client& client,
           VNIC::AppAccountMap& accounts)
{
    return run(operation, hostAppId, [&](const TPMLogContext& log) -> int {
        int rc = loginOn(loginOperation, hostAppId, hostAppName, credentials, client);
        if (rc != 0) {
            return fail(log, "RedfishLogin failed", rc);
        }
        // Asks for the members expanded in place. A plain Redfish collection lists only references
        // to its members, and FillAccountMap would skip those for want of "HostAppId" and
        // "HostAppName".
        const std::string uri = std::string(Ombrix::VNIC::kAppAccounts) + "?$expand=.";
        zqsrv::HttpResponse response;
        rc = client.Transaction("GET", uri.c_str(), nullptr, nullptr, 0, response);
        if (rc != 0) {
            zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, "VNIC::GetAppAccountIdsFromOMBRIX : ERROR: Get %s failed: %s (%d)\n",
                              uri.c_str(), GetErrorString(rc), rc);
            return rc;
        }
        // A return code of 0 from Transaction is not enough: the reply itself is judged here
        // before its body is parsed.
        rc = VNIC::IsValidRedfishResponse(hostAppId, response);
        if (rc != 0) {
            return fail(log, "IsValidRedfishResponse failed", rc);
        }
        JsonDocument document;
        if (!appaccount::GetJSON(response, document)) {
            return fail(log, "GetJSON failed, Invalid JSON", ZQSRV_RC_InvalidDataFormat);
        }
        // A missing or malformed "Members" is an error, while an empty array is a valid answer
        // that adds no accounts. Callers can therefore tell "no accounts" from "no list".
        if (!appaccount::FillAccountMap(document, accounts)) {
            return fail(log, "\"Members\" not found or is not an array in the response.", ZQSRV_RC_InvalidData);
        }
        return end(log);
    });
}

// Needs a client that is already logged in and an Id that came from the listing, where unusable
// Ids were dropped.
int deleteAccount(const zqsrv::String& hostAppId, redfish::Client& client, const std::string& id)
{
    const std::string uri = appaccount::AccountUri(id);
    zqsrv::HttpResponse response;
    const int rc = client.Transaction("DELETE", uri.c_str(), nullptr, nullptr, 0, response);
    if (rc != 0) {
        zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR,
                          "VNIC::RemoveAppTokenOMBRIX : hostAppId:%s, ERROR: Post %s failed: %s (%d)\n",
                          appaccount::LastFour(hostAppId).c_str(), uri.c_str(), GetErrorString(rc), rc);
        return rc;
    }
    // The controller's verdict on the DELETE becomes the result, so a refused deletion is not
    // reported as done.
    return VNIC::IsValidRedfishResponse(hostAppId, response);
}

// The account the controller made for a creation whose token was not kept: removed
// with the same session, so that the next creation does not meet it.
void removeHalfMadeAccount(const TPMLogContext& log, redfish::Client& client, const zqsrv::HttpResponse& created)
{
    // An empty URI means that the reply named no account directly below the collection. Then
    // nothing is sent, since a guessed path could delete something else, and the account stays.
    const std::string uri = appaccount::CreatedAccountUri(created);
    if (uri.empty()) {
        log.Log(TPMLogContext::Error, "The app account made for a token that was not saved cannot be named");
        return;
    }
    zqsrv::HttpResponse response;
    const int rc = client.Transaction("DELETE", uri.c_str(), nullptr, nullptr, 0, response);
    // The outcome shows only in the log: the caller returns the code of the failure that led here,
    // not that of the clean-up.
    log.Log(rc == 0 ? TPMLogContext::Warning : TPMLogContext::Error,
            rc == 0 ? "App account removed again: its token was not saved"
                    : "The app account made for a token that was not saved could not be removed");
}

int removeFromController(const char* operation, const zqsrv::String& hostAppId, const zqsrv::String* hostAppName,
                         const AppAccountCredentials& credentials)
{
    return run(operation, hostAppId, [&](const TPMLogContext& log) -> int {
        redfish::Client client;
        VNIC::AppAccountMap accounts;
        // With a name, the listing leaves its session in client for the DELETE. Without one, that
        // overload uses a client of its own, so the one declared here stays unused.
        int rc = hostAppName != nullptr
                     ? VNIC::GetAppAccountIdsFromOMBRIX(hostAppId, *hostAppName, credentials, client, accounts)
                     : VNIC::GetAppAccountIdsFromOMBRIX(hostAppId, credentials, accounts);
        if (rc != 0) {
            return fail(log, "GetAppAccountsFromOMBRIX failed", rc);
        }
        std::string id;
        // A missing account counts as success, so a removal can be repeated, and removeBoth goes
        // on to the store without a warning. With a null name the ending alone decides, so the
        // first account that shares the last four characters is taken, whatever its name.
        if (!appaccount::FirstMatch(accounts, hostAppId, hostAppName, id)) {
            log.Log(TPMLogContext::Info, "AppId not present in Ombrix");
            return end(log);
        }
        if (hostAppName != nullptr) {
            rc = deleteAccount(hostAppId, client, id);
        } else {
            // The listing's own client is gone: the DELETE logs in anew.
            redfish::Client second;
            rc = VNIC::RedfishLogin(hostAppId, credentials, second);
            // A failed login keeps its own code and skips the DELETE.
            rc = rc != 0 ? rc : deleteAccount(hostAppId, second, id);
        }
        if (rc != 0) {
            return fail(log, "IsValidRedfishResponse failed", rc);
        }
        return end(log);
    });
}

int removeBoth(const char* operation, const zqsrv::String& hostAppId, const zqsrv::String* hostAppName,
               const AppAccountCredentials& credentials)
{
    return run(operation, hostAppId, [&](const TPMLogContext& log) -> int {
        // Checked before either side is changed, so bad input leaves both the account and the
        // stored token alone. A null name is allowed and means matching by id only; an empty one
        // is refused.
        if (!validAppId(hostAppId) || (hostAppName != nullptr && hostAppName->IsEmpty()) || !credentials.IsValid()) {
            return fail(log, "InvalidParameter", ZQSRV_RC_InvalidParameter);
        }
        // The controller comes first because an app-token login depends on the stored token: with
        // the slot emptied beforehand, that login would have nothing to send.
        const int rc = hostAppName != nullptr ? VNIC::RemoveAppTokenOMBRIX(hostAppId, *hostAppName, credentials)
                                              : VNIC::RemoveAppTokenOMBRIX(hostAppId, credentials);
        // The local slot is to go even when the controller cannot be reached or refuses. A result
        // of 0 therefore says that the store's removal succeeded, not that the account is gone;
        // only the warning tells.
        if (rc != 0) {
            log.Log(TPMLogContext::Warning, "RemoveAppTokenOMBRIX failed");
        }
        const int stored = VNIC::RemoveAppTokenTPM(hostAppId);
        if (stored != 0) {
            return fail(log, "RemoveAppTokenTPM failed", stored);
        }
        return end(log);
    });
}

} // namespace

namespace VNIC {

int RedfishLogin(const zqsrv::String& hostAppId, const zqsrv::String& hostAppName,
                 const AppAccountCredentials& credentials, redfish::Client& client)
{
    return loginOn("RedfishLogin", hostAppId, &hostAppName, credentials, client);
}

int RedfishLogin(const zqsrv::String& hostAppId, const AppAccountCredentials& credentials, redfish::Client& client)
{
    return loginOn("RedfishLogin with creds", hostAppId, nullptr, credentials, client);
}

int GetAppAccountIdsFromOMBRIX(const zqsrv::String& hostAppId, const zqsrv::String& hostAppName,
                               const AppAccountCredentials& credentials, redfish::Client& client,
                               AppAccountMap& accounts)
{
    return listOn("GetAppAccountIdsFromOMBRIX", "RedfishLogin", hostAppId, &hostAppName, credentials, client, accounts);
}

int GetAppAccountIdsFromOMBRIX(const zqsrv::String& hostAppId, const AppAccountCredentials& credentials,
                               AppAccountMap& accounts)
{
    // Lives for this call only, so a caller that wants to change an account afterwards has to log
    // in again.
    redfish::Client client;
    return listOn("GetAppAccountIdsFromOMBRIX with creds", "RedfishLogin with creds", hostAppId, nullptr, credentials,
                  client, accounts);
}

int GetAppIdsFromOMBRIX(const zqsrv::String& hostAppId, const zqsrv::String& hostAppName,
                        const AppAccountCredentials& credentials, AppIdList& appIds)
{
    return run("GetAppIdsFromOMBRIX", hostAppId, [&](const TPMLogContext& log) -> int {
        redfish::Client client;
        AppAccountMap accounts;
        const int rc = GetAppAccountIdsFromOMBRIX(hostAppId, hostAppName, credentials, client, accounts);
        if (rc != 0) {
            return fail(log, "GetAppAccountsFromOMBRIX failed", rc);
        }
        for (const auto& account : accounts) {
            // Appends without clearing, in the byte order of the account Ids; the Ids themselves
            // are dropped, so the list serves for comparing and not for addressing an account.
            appIds.push_back(account.second);
        }
        return end(log);
    });
}

int AppIdExistsInOMBRIX(const zqsrv::String& hostAppId, const zqsrv::String& hostAppName,
                        const AppAccountCredentials& credentials, bool& exists)
{
    return run("AppIdExistsInOMBRIX", hostAppId, [&](const TPMLogContext& log) -> int {
        AppIdList appIds;
        const int rc = GetAppIdsFromOMBRIX(hostAppId, hostAppName, credentials, appIds);
        if (rc != 0) {
            return fail(log, "GetAppIdsFromOMBRIX failed", rc);
        }
        // Written only after the listing succeeded; on an error the caller's value stays as it was
        // and must not be read as an answer.
        exists = false;
        for (const auto& app : appIds) {
            // The null name leaves the name out of the test: an account of another application
            // whose HostAppId ends in the same four characters also counts as present.
            exists = exists || appaccount::Matches(app, hostAppId, nullptr);
        }
        log.Log(TPMLogContext::Info,
                exists ? "Success : AppId Present in OMBRIX" : "Success : AppId not Present in OMBRIX");
        return ZQSRV_RC_Success;
    });
}

int IsHostAppRegisteredWithTPMAndOmbrix(const zqsrv::String& hostAppId, const zqsrv::String& hostAppName,
                                        const AppAccountCredentials& credentials, bool& registered)
{
    return run("IsHostAppRegisteredWithTPMAndOmbrix", hostAppId, [&](const TPMLogContext& log) -> int {
        if (!validAppId(hostAppId) || hostAppName.IsEmpty() || !credentials.IsValid()) {
            return fail(log, "InvalidParameter", ZQSRV_RC_InvalidParameter);
        }
        bool inStore = false;
        // The store is asked first, so a failure there ends the check before any login at the
        // controller.
        int rc = AppIdExistsInTPM(hostAppId, inStore);
        if (rc != 0) {
            return fail(log, "AppIdExistsInTPM failed", rc);
        }
        bool inController = false;
        rc = AppIdExistsInOMBRIX(hostAppId, hostAppName, credentials, inController);
        if (rc != 0) {
            return fail(log, "appIdExistsInOMBRIX failed", rc);
        }
        // One-sided knowledge is an error and not a "no": with inStore true and inController false
        // the caller gets ZQSRV_RC_AppIdPresentInTPM, the other way round
        // ZQSRV_RC_AppIdPresentInOMBRIX. The two sides are tested differently, the store for the
        // exact id and the controller for its ending.
        if (inStore != inController) {
            return inStore ? fail(log, "AppId Present in TPM but not in OMBRIX", ZQSRV_RC_AppIdPresentInTPM)
                           : fail(log, "AppId Present in Ombrix but not in TPM", ZQSRV_RC_AppIdPresentInOMBRIX);
        }
        // Both flags are equal here, so either could be used. On the error paths above, registered
        // keeps the caller's value.
        registered = inStore;
        log.Log(TPMLogContext::Info, inStore ? "Success : AppId Present in both OMBRIX and TPM"
                                             : "Success : AppId not Present in both OMBRIX and TPM");
        return ZQSRV_RC_Success;
    });
}

int GenerateAndSaveAppToken(const zqsrv::String& hostAppId, const zqsrv::String& hostAppName, const zqsrv::String& salt,
                            const zqsrv::String& userName, const zqsrv::String& password)
{
    return run("GenerateAndSaveAppToken", hostAppId, [&](const TPMLogContext& log) -> int {
        if (!validAppId(hostAppId) || hostAppName.IsEmpty() || salt.IsEmpty() || userName.IsEmpty() ||
            password.IsEmpty()) {
            return fail(log, "InvalidParameter", ZQSRV_RC_InvalidParameter);
        }
        // A user's login is needed because a new application has no token yet. The salt takes no
        // part in it and only goes to SaveAppToken later.
        const AppAccountCredentials credentials = AppAccountCredentials::WithUser(userName, password);
        bool registered = false;
        int rc = IsHostAppRegisteredWithTPMAndOmbrix(hostAppId, hostAppName, credentials, registered);
        // An application known on one side only also stops here, with the code for that side, so
        // nothing is created over a leftover account or token.
        if (rc != 0) {
            return fail(log, "IsHostAppRegisteredWithTPMAndOmbrix failed", rc);
        }
        if (registered) {
            return fail(log, "AppId already registered! Cannot Proceed", ZQSRV_RC_AppIdAlreadyRegistered);
        }
        // The check above ran on clients of its own that are gone by now. This one has to outlive
        // the POST, because the clean-up deletes with the same session.
        redfish::Client client;
        rc = RedfishLogin(hostAppId, hostAppName, credentials, client);
        if (rc != 0) {
            return fail(log, "RedfishLogin failed", rc);
        }
        const std::string body = appaccount::AccountBody(hostAppName, hostAppId);
        zqsrv::HttpResponse response;
        rc = client.Post(Ombrix::VNIC::kAppAccounts, body.c_str(), response);
        // Returns without a clean-up: when the exchange itself failed, there is no usable reply to
        // name an account from.
        if (rc != 0) {
            zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR,
                              "VNIC::GenerateAndSaveAppToken :hostAppId:%s Redfish Post failed: %s (%d)\n",
                              appaccount::LastFour(hostAppId).c_str(), GetErrorString(rc), rc);
            return rc;
        }
        // From here on the controller holds an account: any failure removes it again.
        rc = IsValidRedfishResponse(hostAppId, response);
        // Read before rc is looked at, so that the single wipe below covers every branch,
        // including the one where the reply was refused.
        zqsrv::String token = zqsrv::GetHttpHeader(response.headers, Ombrix::VNIC::kAppTokenHeader);
        if (rc != 0) {
            log.Log(TPMLogContext::Error, "IsValidRedfishResponse failed");
        } else if (token.IsEmpty()) {
            rc = fail(log, "App Token not found in Ombrix Reponse", ZQSRV_RC_NotFound);
        } else {
            rc = SaveAppToken(hostAppId, token, salt);
            if (rc != 0) {
                log.Log(TPMLogContext::Error, "SaveAppToken Failed");
            }
        }
        token.WipeAndClear();
        // The three failures, a refused reply, a missing token and a failed save, meet here. rc
        // still holds the first cause, and the clean-up does not change it.
        if (rc != 0) {
            removeHalfMadeAccount(log, client, response);
            return rc;
        }
        return end(log);
    });
}

int ReactivateAppToken(const zqsrv::String& hostAppId, const zqsrv::String& hostAppName, const zqsrv::String& salt,
                       const zqsrv::String& userName, const zqsrv::String& password)
{
    return run("ReactivateAppToken", hostAppId, [&](const TPMLogContext& log) -> int {
        if (!validAppId(hostAppId) || hostAppName.IsEmpty() || salt.IsEmpty() || userName.IsEmpty() ||
            password.IsEmpty()) {
            return fail(log, "InvalidParameter", ZQSRV_RC_InvalidParameter);
        }
        redfish::Client client;
        AppAccountMap accounts;
        // Logs in as a user because the app token of an inactive account is refused. The client
        // passed in keeps that session for the POST below.
        int rc = GetAppAccountIdsFromOMBRIX(hostAppId, hostAppName, AppAccountCredentials::WithUser(userName, password),
                                            client, accounts);
        if (rc != 0) {
            return fail(log, "ReactivateAppToken GetAppAccountsFromOMBRIX failed", rc);
        }
        std::string id;
        // Ending and name both have to match here, so an account of another application with the
        // same ending is not re-created by mistake.
        if (!appaccount::FirstMatch(accounts, hostAppId, &hostAppName, id)) {
            return fail(log, "AppId not present in Ombrix to regenerate taken", ZQSRV_RC_AppIdPresentInOMBRIX);
        }
        log.Log(TPMLogContext::Info, "App account id found");
        // The action takes the place of the default "/", giving the collection, the Id and then
        // the action's path.
        const std::string uri = appaccount::AccountUri(id, Ombrix::VNIC::kRecreateAction);
        const std::string body = appaccount::AccountBody(hostAppName, hostAppId);
        zqsrv::HttpResponse response;
        rc = client.Post(uri.c_str(), body.c_str(), response);
        if (rc != 0) {
            zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR,
                              "VNIC::ReactivateAppToken :hostAppId:%s Redfish Post failed: %s (%d)\n",
                              appaccount::LastFour(hostAppId).c_str(), GetErrorString(rc), rc);
            return rc;
        }
        rc = IsValidRedfishResponse(hostAppId, response);
        if (rc != 0) {
            return fail(log, "VNIC::ReactivateAppToken IsValidRedfishResponse failed", rc);
        }
        JsonDocument document;
        if (!appaccount::GetJSON(response, document)) {
            return fail(log, "VNIC::ReactivateAppToken GetJSON failed, Invalid JSON", ZQSRV_RC_InvalidDataFormat);
        }
        zqsrv::String token;
        // Here the new token comes out of the JSON body, whereas a creation delivers it in a
        // header. That is why the body has to parse before anything can be saved.
        rc = appaccount::FindRecreatedToken(log, document, token);
        if (rc == 0) {
            // A failed save is only reported: unlike after a creation, the account is left at the
            // controller and no DELETE follows.
            rc = SaveAppToken(hostAppId, token, salt);
            if (rc != 0) {
                log.Log(TPMLogContext::Error, "ReactivateAppToken SaveAppToken failed for recreated app account");
            }
        }
        // Wiped before the result is looked at, so success and failure both pass through it.
        token.WipeAndClear();
        if (rc != 0) {
            return rc;
        }
        zqsrv::DebugPrint(zqsrv::ZQ_DBG_DETAIL, "Recreated appToken saved successfully\n");
        return end(log);
    });
}

int RemoveAppTokenOMBRIX(const zqsrv::String& hostAppId, const zqsrv::String& hostAppName,
                         const AppAccountCredentials& credentials)
{
    return removeFromController("RemoveAppTokenOMBRIX", hostAppId, &hostAppName, credentials);
}

int RemoveAppTokenOMBRIX(const zqsrv::String& hostAppId, const AppAccountCredentials& credentials)
{
    return removeFromController("RemoveAppTokenOMBRIX with creds", hostAppId, nullptr, credentials);
}

int RemoveAppToken(const zqsrv::String& hostAppId, const zqsrv::String& hostAppName,
                   const AppAccountCredentials& credentials)
{
    return removeBoth("RemoveAppToken", hostAppId, &hostAppName, credentials);
}

int RemoveAppToken(const zqsrv::String& hostAppId, const zqsrv::String& hostAppName, const zqsrv::String& salt)
{
    return run("RemoveAppToken(salt)", hostAppId, [&](const TPMLogContext&) -> int {
        // An empty salt is not caught here; removeBoth refuses it through IsValid, because
        // WithSalt sets useSalt in any case.
        return RemoveAppToken(hostAppId, hostAppName, AppAccountCredentials::WithSalt(salt));
    });
}

int RemoveAppToken(const zqsrv::String& hostAppId, const AppAccountCredentials& credentials)
{
    return removeBoth("RemoveAppToken with creds", hostAppId, nullptr, credentials);
}

int RemoveAppTokenWithOmbrixCredentials(const zqsrv::String& hostAppId, const zqsrv::String& userName,
                                        const zqsrv::String& password)
{
    return run("RemoveAppToken with Ombrix credentials", hostAppId, [&](const TPMLogContext&) -> int {
        // Takes the overload without a name, so the account is found by the ending of its id
        // alone. The temporary credentials wipe their password copy when the call returns.
        return RemoveAppToken(hostAppId, AppAccountCredentials::WithUser(userName, password));
    });
}

int CompareAppIds(const zqsrv::String& hostAppId, const zqsrv::String& hostAppName, const zqsrv::String& salt,
                  std::vector<AppIdComparison>& comparison)
{
    return run("CompareAppIds", hostAppId, [&](const TPMLogContext& log) -> int {
        if (!validAppId(hostAppId) || hostAppName.IsEmpty() || salt.IsEmpty()) {
            return fail(log, "InvalidParameter", ZQSRV_RC_InvalidParameter);
        }
        // Cleared only after the parameters passed; a later failure leaves the list empty and
        // never half filled, since rows are added once both sides have been read.
        comparison.clear();
        std::vector<zqsrv::String> stored;
        int rc = GetAppIdsInTPM(hostAppId, stored);
        if (rc != 0) {
            return fail(log, "GetAppIdsInTPM failed", rc);
        }
        AppIdList accounts;
        rc = GetAppIdsFromOMBRIX(hostAppId, hostAppName, AppAccountCredentials::WithSalt(salt), accounts);
        if (rc != 0) {
            return fail(log, "GetAppIdsInOMBRIX failed", rc);
        }
        // Runs parallel to accounts and marks those that some stored id has claimed, so the second
        // loop can add just the rest.
        std::vector<bool> matched(accounts.size(), false);
        for (const zqsrv::String& id : stored) {
            AppIdComparison entry;
            entry.hostAppId = id;
            entry.hostAppName = "NA";
            entry.inStore = true;
            // There is no break, so every account with this ending is marked. If two accounts end
            // like the stored id, the result is one row with the first one's name, and neither
            // appears again as known to the controller only.
            for (size_t i = 0; i < accounts.size(); ++i) {
                if (appaccount::Matches(accounts[i], id, nullptr)) {
                    // inController is still false only at the first hit, which keeps later matches
                    // from overwriting the name.
                    if (!entry.inController) {
                        entry.hostAppName = accounts[i].second;
                    }
                    entry.inController = true;
                    matched[i] = true;
                }
            }
            comparison.push_back(entry);
        }
        // Adds the accounts without a stored id, with inStore left at false. With two stored ids
        // and three accounts, one of them claimed, the result has two rows from the first loop and
        // two from here.
        for (size_t i = 0; i < accounts.size(); ++i) {
            if (!matched[i]) {
                AppIdComparison entry;
                entry.hostAppId = accounts[i].first;
                entry.hostAppName = accounts[i].second;
                entry.inController = true;
                comparison.push_back(entry);
            }
        }
        return end(log);
    });
}

} // namespace VNIC
