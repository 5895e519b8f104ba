#pragma once

#include "appaccountstore.h"
#include "urihandler.h"

#include <json/json.h>

#include <string>

namespace ombrix {

// The application-account collection: GET lists the accounts (members expanded with
// "$expand=."), HostAppId masked but for its last four characters; POST with
// "HostAppName" and "HostAppId" creates one and answers its token in
// "X-Auth-AppToken"; DELETE of a member removes it; POST of the re-creation action
// below a member gives it a new token, active again, answered as a string among
// the "MessageArgs" of an error-shaped body (status 200).
class AppAccountHandler : public UriHandler
{
public:
    static const char* const kCollection;
    static const char* const kRecreateAction;

    // Borrows the store.
    explicit AppAccountHandler(AppAccountStore& store);

    bool handle(HttpRequest& request, HttpResponse& response) override;

    // The app-token login of the session collection (SessionHandler::AppTokenLogin).
    bool login(const Json::Value& body, std::string& user, HttpResponse& response);

    // Every character of the id but "-" and the last four replaced by "*".
    static std::string maskedAppId(const std::string& hostAppId);
    static Json::Value resource(const AppAccountStore::Account& account);

private:
    void handleCollection(HttpRequest& request, HttpResponse& response);
    void handleMember(const std::string& id, const std::string& rest, HttpRequest& request, HttpResponse& response);

    AppAccountStore& m_store;
};

} // namespace ombrix
