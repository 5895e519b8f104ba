#pragma once

#include "httpmessage.h"
#include "resourcetree.h"
#include "sessionstore.h"
#include "urihandler.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ombrix {

// Answers Redfish requests: authenticates them (session token, or basic credentials of
// an account), passes them to the handler registered for the longest matching URI
// prefix, and answers everything else from the resource tree.
class RedfishService
{
public:
    // Borrows the tree and the store.
    RedfishService(ResourceTree& tree, SessionStore& sessions);

    // The handler answers requests for the prefix and every URI below it.
    void addHandler(const std::string& prefix, std::shared_ptr<UriHandler> handler);
    void handle(HttpRequest& request, HttpResponse& response);

    ResourceTree& tree() { return m_tree; }
    SessionStore& sessions() { return m_sessions; }

    // The resource tree's answer to a request (also for handlers that only add to it).
    void serveTree(HttpRequest& request, HttpResponse& response);
    // The "Allow" header's methods for a resource of the tree: members of a collection
    // can be deleted, collections take new members and no writes of their own.
    static std::string allowFor(const ResourceTree::Shape& shape);

private:
    void serveRead(const std::string& uri, HttpResponse& response);
    bool refuseMethod(const HttpRequest& request, HttpResponse& response);
    bool authenticate(HttpRequest& request);
    std::shared_ptr<UriHandler> handlerFor(const std::string& path) const;

    ResourceTree& m_tree;
    SessionStore& m_sessions;
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<UriHandler>> m_handlers;
};

} // namespace ombrix
