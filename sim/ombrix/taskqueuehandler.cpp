/*
 * Serves the update task queue and its entries from the resource tree, under the stored spelling
 * and a lower-case one, and lets a test script how entries change. The control commands fill the
 * queue and line up moves, each waiting for a number of reads or for a time. No thread runs the
 * moves: a request to the queue first applies those that are due, then is answered from the tree.
 * The list of moves is shared between command and request threads under m_mutex, which is released
 * before the tree is touched.
 */
#include "taskqueuehandler.h"

#include "expandhandler.h"
#include "jsonutil.h"
#include "simclock.h"
#include "simulator.h"
#include "timescale.h"

#include <stdexcept>

namespace ombrix {

const char* const TaskQueueHandler::kQueue = "/redfish/v1/UpdateService/UpdateTaskQueue";
const char* const TaskQueueHandler::kQueueAlias = "/redfish/v1/updateService/updatetaskqueue";

namespace {

// An entry of the queue (one segment below it), in the stored spelling.
bool isEntry(const std::string& path)
{
    // The prefix ends in a slash, so "/3" below the queue is an entry, while the queue itself, a
    // bare trailing slash and "/3/x" are not.
    const std::string prefix = std::string(TaskQueueHandler::kQueue) + "/";
    return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
           path.find('/', prefix.size()) == std::string::npos;
}

// The body of an entry's PATCH with "Modified" stamped, as the controller records the
// time of every change; a body that is no JSON object is left for the tree to refuse.
void stampModified(std::string& body)
{
    Json::Value value;
    if (parseJson(body, value) && value.isObject()) {
        // Replaces a "Modified" the client sent as well.
        value["Modified"] = SimClock::nowText();
        body = compactJson(value);
    }
}

} // namespace

TaskQueueHandler::TaskQueueHandler(RedfishService& service) : m_service(service) {}

bool TaskQueueHandler::handle(HttpRequest& req, HttpResponse& resp)
{
    ResourceTree& tree = m_service.tree();
    const std::string alias = kQueueAlias;
    // A resource seeded under the lower-case spelling itself answers as seeded.
    const bool viaAlias = req.path.compare(0, alias.size(), alias) == 0 && !tree.exists(req.path);
    // The tree serves the stored spelling; the request log keeps the one that was sent.
    HttpRequest effective = req;
    // Only the spelling of the queue's part changes; the rest is carried over, so the alias
    // followed by "/3" becomes kQueue followed by "/3".
    if (viaAlias) {
        effective.path = kQueue + req.path.substr(alias.size());
    }
    const bool read = req.method == "GET" || req.method == "HEAD";
    // Runs before the answer is built, so the request that makes a move due already sees its
    // result. Only GET and HEAD of an entry count as reads, but other requests handled here apply
    // timed moves too.
    applyDueMoves(effective.path, read && isEntry(effective.path));
    // The path is still the alias when a resource was seeded under that spelling, and that one
    // counts as a queue too.
    const bool queue = effective.path == kQueue || effective.path == alias;
    if (queue && ExpandHandler::serveExpanded(m_service, req, effective.path, resp)) {
        return true;
    }
    if (req.method == "PATCH" && isEntry(effective.path)) {
        stampModified(effective.body);
    }
    m_service.serveTree(effective, resp);
    return true;
}

// Picks the due moves under the lock, then applies them in the order they were added. With
// "afterReads" 2, the first two reads lower the count to 1 and 0 and see the old entry; the third
// applies the move. With 0 the first read does. A timed move ignores reads and is applied by the
// first request after its time, whichever path that request names.
void TaskQueueHandler::applyDueMoves(const std::string& uri, bool read)
{
    std::vector<Move> due;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto now = std::chrono::steady_clock::now();
        for (auto it = m_moves.begin(); it != m_moves.end();) {
            const bool counted = read && it->uri == uri && !it->timed;
            const bool ready = it->timed ? now >= it->due : counted && it->readsLeft == 0;
            if (ready) {
                due.push_back(*it);
                it = m_moves.erase(it);
                continue;
            }
            if (counted) {
                --it->readsLeft;
            }
            ++it;
        }
    }
    ResourceTree& tree = m_service.tree();
    for (const Move& move : due) {
        // A null change stands for a deletion, as addMove() sets it.
        if (move.change.isNull()) {
            (void)tree.remove(move.uri, std::string());
            continue;
        }
        Json::Value change = move.change;
        change["Modified"] = SimClock::nowText();
        ResourceTree::Snapshot snap;
        (void)tree.patch(move.uri, change, std::string(), snap);
    }
}

// Only the stored spelling is accepted, so a "uri" in the lower-case one is refused. The entry
// must exist now, though it may be gone when the move falls due. "delete" wins over "state" and
// "result" if they are given together.
void TaskQueueHandler::addMove(const Json::Value& req)
{
    Move move;
    if (req["entry"].isIntegral()) {
        move.uri = std::string(kQueue) + "/" + std::to_string(req["entry"].asInt());
    } else {
        move.uri = req["uri"].asString();
    }
    if (!isEntry(move.uri) || !m_service.tree().exists(move.uri)) {
        throw std::runtime_error("no task-queue entry " + move.uri);
    }
    if (req["delete"].asBool()) {
        move.change = Json::Value();
    } else if (req.isMember("state") || req.isMember("result")) {
        move.change = Json::Value(Json::objectValue);
        if (req.isMember("state")) {
            move.change["State"] = req["state"];
        }
        if (req.isMember("result")) {
            move.change["Result"] = req["result"];
        }
    } else {
        throw std::runtime_error("a move needs \"state\", \"result\" or \"delete\"");
    }
    move.readsLeft = req["afterReads"].asInt();
    if (req.isMember("afterMs")) {
        move.timed = true;
        // Measured on the steady clock, so moving the controller's clock neither hastens nor
        // delays a move.
        move.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaledMs(req["afterMs"].asInt()));
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_moves.push_back(move);
}

// Pending moves are dropped first because entries are numbered from 1 again: a move meant for the
// old entry 1 would otherwise hit the new one.
Json::Value TaskQueueHandler::replaceEntries(const Json::Value& entries)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_moves.clear();
    }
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
        // Works on a copy and fills in only what is missing. The path follows the position, not a
        // given "Id": a third entry with "Id" 77 is still stored under "/3".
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
        if (!entry.isMember("Modified")) {
            entry["Modified"] = SimClock::nowText();
        }
        tree.seed(uri, entry);
        uris.append(uri);
    }
    return uris;
}

static SimSlices::Registrar registrar("taskqueue", [](Simulator& sim) {
    // Both spellings and both commands share this one handler, and so the same list of moves.
    const auto handler = std::make_shared<TaskQueueHandler>(sim.redfish());
    sim.redfish().addHandler(TaskQueueHandler::kQueue, handler);
    sim.redfish().addHandler(TaskQueueHandler::kQueueAlias, handler);
    sim.control().addCommand("task-queue", [handler](const Json::Value& req) {
        const Json::Value& entries = req["entries"];
        if (!entries.isArray()) {
            throw std::runtime_error("\"entries\" must be a list of objects");
        }
        // The whole list is checked before anything is replaced, so a bad entry leaves the old
        // queue and its moves as they were.
        for (const Json::Value& entry : entries) {
            if (!entry.isObject()) {
                throw std::runtime_error("\"entries\" must be a list of objects");
            }
        }
        Json::Value answer(Json::objectValue);
        answer["uris"] = handler->replaceEntries(entries);
        return answer;
    });
    sim.control().addCommand("task-queue-move", [handler](const Json::Value& req) {
        handler->addMove(req);
        return Json::Value(Json::objectValue);
    });
});

} // namespace ombrix
