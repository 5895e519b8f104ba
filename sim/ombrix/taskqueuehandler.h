#pragma once

#include "redfishservice.h"
#include "urihandler.h"

#include <json/json.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace ombrix {

// The controller's update task queue, a collection of entries that each name their
// "State", "UpdatableBy" and "Result". The queue is kept in the tree under kQueue; the
// lower-case spelling kQueueAlias (and everything below it) answers the same resources,
// unless a test seeded a resource under that spelling itself.
// A GET of the queue with "$expand=." in its query carries the whole entries in
// "Members" instead of their links. A PATCH of an entry stamps its "Modified" with the
// controller's clock. Another agent's work on an entry is a move: after the entry was
// read so often, or once a delay has passed, it takes a new "State" and "Result" (or
// is deleted). Everything else is the resource tree's.
class TaskQueueHandler : public UriHandler
{
public:
    static const char* const kQueue;
    static const char* const kQueueAlias;

    // Borrows the service (and its tree).
    explicit TaskQueueHandler(RedfishService& service);

    bool handle(HttpRequest& request, HttpResponse& response) override;

    // Replaces the queue by these entries (objects), numbered from 1; each keeps what it
    // was given and gains "Id", "@odata.id", "Name" and "Modified" where it lacks them.
    // Pending moves go with the old entries. Answers the entries' URIs.
    Json::Value replaceEntries(const Json::Value& entries);
    // The `task-queue-move` command: "entry" (its number) or "uri", then "state" and
    // "result" (an object or a text) or "delete": true, and when: "afterReads" (that many
    // GETs of the entry still see it as it is) and/or "afterMs" (program time: divided by
    // NUV_TIME_SCALE). Throws for an unknown entry or a move without a change.
    void addMove(const Json::Value& request);

private:
    struct Move
    {
        std::string uri;
        Json::Value change; // members merged into the entry; null: the entry is deleted
        int readsLeft = 0;
        bool timed = false;
        std::chrono::steady_clock::time_point due;
    };

    // Carries out the moves that are due (reads counted for a GET of uri).
    void applyDueMoves(const std::string& uri, bool read);

    RedfishService& m_service;
    std::mutex m_mutex;
    std::vector<Move> m_moves;
};

} // namespace ombrix
