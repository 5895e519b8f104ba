/*
 * Answers expanded reads of a collection by replacing the links in "Members" with the resources
 * they point to. handle() accepts only its own path and leaves the rest to serveExpanded(), which
 * reads the service's resource tree and returns false to decline. The registrar at the end
 * installs such a handler for the component repository.
 */
#include "expandhandler.h"

#include "simulator.h"

#include <utility>

namespace ombrix {

namespace {

bool expandRequested(const HttpRequest& req)
{
    // A plain substring test: "$expand=.($levels=1)" matches, "$expand=*" does not.
    return req.query.find("$expand=.") != std::string::npos || req.query.find("%24expand=.") != std::string::npos;
}

} // namespace

ExpandHandler::ExpandHandler(RedfishService& service, std::string collection)
    : m_service(service), m_collection(std::move(collection))
{
}

bool ExpandHandler::handle(HttpRequest& req, HttpResponse& resp)
{
    return req.path == m_collection && serveExpanded(m_service, req, m_collection, resp);
}

bool ExpandHandler::serveExpanded(RedfishService& service, const HttpRequest& req, const std::string& path,
                                  HttpResponse& resp)
{
    if ((req.method != "GET" && req.method != "HEAD") || !expandRequested(req)) {
        return false;
    }
    ResourceTree& tree = service.tree();
    ResourceTree::Snapshot snap;
    if (!tree.get(path, snap) || snap.absent) {
        return false;
    }
    Json::Value expanded(Json::arrayValue);
    for (const Json::Value& link : snap.body["Members"]) {
        ResourceTree::Snapshot entry;
        // Links to missing or absent resources are skipped, so the answer may have fewer members
        // than the stored collection.
        if (tree.get(link["@odata.id"].asString(), entry) && !entry.absent) {
            expanded.append(entry.body);
        }
    }
    snap.body["Members"] = expanded;
    resp.setJson(200, snap.body);
    setHeader(resp.headers, "ETag", snap.etag);
    setHeader(resp.headers, "Allow", RedfishService::allowFor(tree.shape(path)));
    return true;
}

static SimSlices::Registrar registrar("repository", [](Simulator& sim) {
    const char* const repository = "/redfish/v1/UpdateService/ComponentRepository";
    sim.redfish().addHandler(repository, std::make_shared<ExpandHandler>(sim.redfish(), repository));
});

} // namespace ombrix
