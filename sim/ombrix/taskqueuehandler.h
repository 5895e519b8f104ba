#pragma once

#include "redfishservice.h"
#include "urihandler.h"

#include <json/json.h>

#include <string>

namespace ombrix {

// The controller's update task queue, a collection of entries that each name their
// "State", "UpdatableBy" and "Result". The queue is kept in the tree under kQueue; the
// lower-case spelling kQueueAlias (and everything below it) answers the same resources,
// unless a test seeded a resource under that spelling itself.
// A GET of the queue with "$expand=." in its query carries the whole entries in
// "Members" instead of their links. Everything else is the resource tree's.
class TaskQueueHandler : public UriHandler
{
public:
    static const char* const kQueue;
    static const char* const kQueueAlias;

    // Borrows the service (and its tree).
    explicit TaskQueueHandler(RedfishService& service);

    bool handle(HttpRequest& request, HttpResponse& response) override;

    // Replaces the queue by these entries (objects), numbered from 1; each keeps what it
    // was given and gains "Id", "@odata.id" and "Name" where it lacks them. Answers the
    // entries' URIs.
    Json::Value replaceEntries(const Json::Value& entries);

private:
    RedfishService& m_service;
};

} // namespace ombrix
