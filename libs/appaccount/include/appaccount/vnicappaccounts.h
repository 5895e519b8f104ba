#pragma once

#include "appaccount/appaccountcredentials.h"
#include "vnic/vnic.h"
#include "zqstring.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace redfish {
class Client;
}

// The app-account operations of the virtual NIC: an application's account at the
// controller (under "/redfish/v1/AccountService/Oem/Zqx/AppAccounts/") and its
// token in the app-token store, created, looked up, re-created and removed on both
// sides. Every operation opens and ends its own sessions, runs under the
// app-token lock (AppTokenLock) so that two processes never change an account or
// its token at once, logs "Start" and "End" (or its failure) through a log
// context of module "VNIC", and turns any exception into -35. No token is logged.
namespace VNIC {

// Account "Id" -> (HostAppId as the controller lists it, HostAppName), in byte
// order of the Ids.
using AppAccountMap = std::map<std::string, std::pair<zqsrv::String, zqsrv::String>>;
using AppIdList = std::vector<std::pair<zqsrv::String, zqsrv::String>>;

// One application of CompareAppIds: its id, its name ("NA" when the controller
// has no matching account), and on which side it is known.
struct AppIdComparison
{
    zqsrv::String hostAppId;
    zqsrv::String hostAppName;
    bool inStore = false;
    bool inController = false;
};

// Discovery, then a login on the fresh client (app token or user name and password).
int RedfishLogin(const zqsrv::String& hostAppId, const zqsrv::String& hostAppName,
                 const AppAccountCredentials& credentials, redfish::Client& client);
// Logs in on the client and lists the accounts; members lacking a string "Id",
// "HostAppId" or "HostAppName", or whose "Id" is not a plain path segment, are
// skipped. 0, -3, -12, -16 or a login code.
int GetAppAccountIdsFromOMBRIX(const zqsrv::String& hostAppId, const zqsrv::String& hostAppName,
                               const AppAccountCredentials& credentials, redfish::Client& client,
                               AppAccountMap& accounts);
// The (HostAppId, HostAppName) pairs of the accounts, on a client of its own.
int GetAppIdsFromOMBRIX(const zqsrv::String& hostAppId, const zqsrv::String& hostAppName,
                        const AppAccountCredentials& credentials, AppIdList& appIds);
// Whether an account's HostAppId ends in the id's last four characters.
int AppIdExistsInOMBRIX(const zqsrv::String& hostAppId, const zqsrv::String& hostAppName,
                        const AppAccountCredentials& credentials, bool& exists);
// Whether the store holds the id exactly.
int AppIdExistsInTPM(const zqsrv::String& hostAppId, bool& exists);
// true when both sides know the application, false when neither; -53 or -54 for
// one side only.
int IsHostAppRegisteredWithTPMAndOmbrix(const zqsrv::String& hostAppId, const zqsrv::String& hostAppName,
                                        const AppAccountCredentials& credentials, bool& registered);
// Creates the account with a user's session and saves the token the controller
// answers. When the account was made but its token cannot be saved, the account is
// deleted again with the same session, so that a later creation starts clean.
int GenerateAndSaveAppToken(const zqsrv::String& hostAppId, const zqsrv::String& hostAppName, const zqsrv::String& salt,
                            const zqsrv::String& userName, const zqsrv::String& password);
// Re-creates an inactive account (the login answered -62) and saves its new token.
int ReactivateAppToken(const zqsrv::String& hostAppId, const zqsrv::String& hostAppName, const zqsrv::String& salt,
                       const zqsrv::String& userName, const zqsrv::String& password);
// Deletes the first matching account (none: 0).
int RemoveAppTokenOMBRIX(const zqsrv::String& hostAppId, const zqsrv::String& hostAppName,
                         const AppAccountCredentials& credentials);
// The controller's account (a failure there is only logged), then the store's slot.
int RemoveAppToken(const zqsrv::String& hostAppId, const zqsrv::String& hostAppName,
                   const AppAccountCredentials& credentials);
// The same, logged in with the app token.
int RemoveAppToken(const zqsrv::String& hostAppId, const zqsrv::String& hostAppName, const zqsrv::String& salt);

// The store, one store object per call.
int SaveAppToken(const zqsrv::String& hostAppId, const zqsrv::String& token, const zqsrv::String& salt);
int RetrieveAppToken(const zqsrv::String& hostAppId, const zqsrv::String& salt, zqsrv::String& token);
int RemoveAppTokenTPM(const zqsrv::String& hostAppId);
int GetAppIdsInTPM(const zqsrv::String& hostAppId, std::vector<zqsrv::String>& appIds);
int Sign(const zqsrv::String& hostAppId, const zqsrv::String& data, zqsrv::String& signature, bool& keyPresent);

// The store's ids beside the controller's accounts (read with the app token).
int CompareAppIds(const zqsrv::String& hostAppId, const zqsrv::String& hostAppName, const zqsrv::String& salt,
                  std::vector<AppIdComparison>& comparison);

// Without the host app name: accounts match on the last four characters of
// HostAppId alone, and the app-token login sends the stored token unchanged.
int RedfishLogin(const zqsrv::String& hostAppId, const AppAccountCredentials& credentials, redfish::Client& client);
int GetAppAccountIdsFromOMBRIX(const zqsrv::String& hostAppId, const AppAccountCredentials& credentials,
                               AppAccountMap& accounts);
int RemoveAppTokenOMBRIX(const zqsrv::String& hostAppId, const AppAccountCredentials& credentials);
int RemoveAppToken(const zqsrv::String& hostAppId, const AppAccountCredentials& credentials);
int RemoveAppTokenWithOmbrixCredentials(const zqsrv::String& hostAppId, const zqsrv::String& userName,
                                        const zqsrv::String& password);

} // namespace VNIC
