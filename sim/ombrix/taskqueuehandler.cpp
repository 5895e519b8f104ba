#include "taskqueuehandler.h"

#include "expandhandler.h"
#include "simulator.h"

#include <stdexcept>

namespace ombrix {

const char* const TaskQueueHandler::kQueue = "/redfish/v1/UpdateService/UpdateTaskQueue";
const char* const TaskQueueHandler::kQueueAlias = "/redfish/v1/updateService/updatetaskqueue";

TaskQueueHandler::TaskQueueHandler(RedfishService& service) : m_service(service) {}

bool TaskQueueHandler::handle(HttpRequest& req, HttpResponse& resp)
{
    ResourceTree& tree = m_service.tree();
    const std::string alias = kQueueAlias;
    // A resource seeded under the lower-case spelling itself answers as seeded.
    const bool viaAlias = req.path.compare(0, alias.size(), alias) == 0 && !tree.exists(req.path);
    // The tree serves the stored spelling; the request log keeps the one that was sent.
    HttpRequest effective = req;
    if (viaAlias) {
        effective.path = kQueue + req.path.substr(alias.size());
    }
    const bool queue = effective.path == kQueue || effective.path == alias;
    if (queue && ExpandHandler::serveExpanded(m_service, req, effective.path, resp)) {
        return true;
    }
    if (!viaAlias) {
        return false;
    }
    m_service.serveTree(effective, resp);
    return true;
}

Json::Value TaskQueueHandler::replaceEntries(const Json::Value& entries)
{
    ResourceTree& tree = m_service.tree();
    Json::Value queue(Json::objectValue);
    queue["@odata.id"] = kQueue;
    queue["Name"] = "Update Task Queue";
    queue["Members"] = Json::Value(Json::arrayValue);
    // The seed keeps the queue's own members; the old entries go with it.
    (void)tree.remove(kQueue, std::string());
    tree.seed(kQueue, queue);
    Json::Value uris(Json::arrayValue);
    int number = 0;
    for (const Json::Value& given : entries) {
        const std::string id = std::to_string(++number);
        const std::string uri = std::string(kQueue) + "/" + id;
        Json::Value entry = given;
        if (!entry.isMember("Id")) {
            entry["Id"] = id;
        }
        if (!entry.isMember("@odata.id")) {
            entry["@odata.id"] = uri;
        }
        if (!entry.isMember("Name")) {
            entry["Name"] = "Task " + id;
        }
        tree.seed(uri, entry);
        uris.append(uri);
    }
    return uris;
}

static SimSlices::Registrar registrar("taskqueue", [](Simulator& sim) {
    const auto handler = std::make_shared<TaskQueueHandler>(sim.redfish());
    sim.redfish().addHandler(TaskQueueHandler::kQueue, handler);
    sim.redfish().addHandler(TaskQueueHandler::kQueueAlias, handler);
    sim.control().addCommand("task-queue", [handler](const Json::Value& req) {
        const Json::Value& entries = req["entries"];
        if (!entries.isArray()) {
            throw std::runtime_error("\"entries\" must be a list of objects");
        }
        for (const Json::Value& entry : entries) {
            if (!entry.isObject()) {
                throw std::runtime_error("\"entries\" must be a list of objects");
            }
        }
        Json::Value answer(Json::objectValue);
        answer["uris"] = handler->replaceEntries(entries);
        return answer;
    });
});

} // namespace ombrix
