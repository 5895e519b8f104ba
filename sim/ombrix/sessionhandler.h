#pragma once

#include "sessionstore.h"
#include "urihandler.h"

#include <string>

namespace ombrix {

// The Redfish session collection: a POST with "UserName" and "Password" opens a session
// and answers its token ("X-Auth-Token") and "Location"; GET lists or shows sessions,
// DELETE of a member ends it.
class SessionHandler : public UriHandler
{
public:
    static const char* const kCollection;

    explicit SessionHandler(SessionStore& store);

    bool isPublic(const HttpRequest& request) const override;
    bool handle(HttpRequest& request, HttpResponse& response) override;

private:
    void login(HttpRequest& request, HttpResponse& response);

    SessionStore& m_store;
};

} // namespace ombrix
