#pragma once

#include "redfishservice.h"
#include "urihandler.h"

#include <string>

namespace ombrix {

// A collection of the tree that a GET with "$expand=." in its query answers with its
// whole entries in "Members" instead of their links (the component repository, and the
// update task queue through TaskQueueHandler). Everything else is the resource tree's.
class ExpandHandler : public UriHandler
{
public:
    // Borrows the service (and its tree); collection is the stored path.
    ExpandHandler(RedfishService& service, std::string collection);

    bool handle(HttpRequest& request, HttpResponse& response) override;

    // Answers an expanded read of the stored collection path; false when the request is
    // no such read or the collection does not exist.
    static bool serveExpanded(RedfishService& service, const HttpRequest& request, const std::string& path,
                              HttpResponse& response);

private:
    RedfishService& m_service;
    std::string m_collection;
};

} // namespace ombrix
