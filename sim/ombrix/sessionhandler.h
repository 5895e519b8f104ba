#pragma once

#include "sessionstore.h"
#include "urihandler.h"

#include <json/json.h>

#include <functional>
#include <mutex>
#include <string>

namespace ombrix {

// The Redfish session collection: a POST with "UserName" and "Password" opens a session
// and answers its token ("X-Auth-Token") and "Location"; GET lists or shows sessions,
// DELETE of a member ends it. A body with "AppToken" is an app-token login, which
// the app-account slice checks (setAppTokenLogin). Over the host channel of a controller
// in production mode an empty user name and password open a session of kHostUser.
class SessionHandler : public UriHandler
{
public:
    static const char* const kCollection;
    // The user of a session the host opened without credentials over the channel of a
    // controller in production mode.
    static const char* const kHostUser;
    // Checks an app-token login body: true with the session's user name, or false
    // with the refusal written into the response.
    using AppTokenLogin = std::function<bool(const Json::Value& body, std::string& user, HttpResponse& response)>;

    explicit SessionHandler(SessionStore& store);

    // The answer to a login while the session limit is reached.
    static void refuseOverLimit(HttpResponse& response);

    void setAppTokenLogin(AppTokenLogin login);

    bool isPublic(const HttpRequest& request) const override;
    bool handle(HttpRequest& request, HttpResponse& response) override;

private:
    void login(HttpRequest& request, HttpResponse& response);
    void openSession(const std::string& user, HttpRequest& request, HttpResponse& response);

    SessionStore& m_store;
    std::mutex m_mutex;
    AppTokenLogin m_appTokenLogin;
};

} // namespace ombrix
