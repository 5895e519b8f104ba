#pragma once

#include "httpmessage.h"

namespace ombrix {

// A special resource of the controller (sessions now; later the task queue, virtual
// media, the repository ...), registered with RedfishService for a URI and the URIs
// below it. Resources without a handler come from the resource tree.
class UriHandler
{
public:
    virtual ~UriHandler() = default;
    // Whether the request is served without a session (the login itself, for example).
    virtual bool isPublic(const HttpRequest&) const { return false; }
    // Answers the request; false leaves it to the resource tree.
    virtual bool handle(HttpRequest& request, HttpResponse& response) = 0;
};

} // namespace ombrix
