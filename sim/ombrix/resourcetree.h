#pragma once

#include <json/json.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ombrix {

// The controller's Redfish resources by URI: one JSON file per resource in the
// state directory's "resources" folder (the file name is the URI path, percent-encoded),
// an ETag per resource that changes on every write, and resources marked absent,
// which answer "no content". A resource whose body holds "Members" is a collection:
// its members are the resources directly below it.
class ResourceTree
{
public:
    enum class Result { Ok, Created, NotFound, Absent, PreconditionFailed, NotCollection, Conflict, BadRequest };

    struct Snapshot
    {
        Json::Value body;
        std::string etag; // quoted, as sent in the "ETag" header
        bool absent = false;
    };

    explicit ResourceTree(std::string directory);

    // Reads the resource files; creates the folder when it is missing.
    void load();

    // What a resource is to a client: what it allows follows from it.
    struct Shape
    {
        bool known = false;
        bool absent = false;
        bool collection = false;
        bool member = false; // directly below a collection
    };

    // Current content; collections carry their computed "Members". False when unknown.
    bool get(const std::string& uri, Snapshot& out) const;
    bool exists(const std::string& uri) const;
    bool isCollection(const std::string& uri) const;
    Shape shape(const std::string& uri) const;

    // Writes from clients; ifMatch "" means no precondition.
    Result put(const std::string& uri, const Json::Value& body, const std::string& ifMatch, Snapshot& out);
    Result patch(const std::string& uri, const Json::Value& patch, const std::string& ifMatch, Snapshot& out);
    Result post(const std::string& collection, Json::Value body, const std::string& ifMatch, std::string& memberUri,
                Snapshot& out);
    // Removes the resource and everything below it.
    Result remove(const std::string& uri, const std::string& ifMatch);

    // Seeding by the control interface: no preconditions, a put creates or replaces.
    std::string seed(const std::string& uri, const Json::Value& body);
    void markAbsent(const std::string& uri);
    std::vector<std::string> uris() const;

    // File name of a URI inside the folder (percent-encoded path plus suffix).
    static std::string encodeName(const std::string& uri);
    static std::string decodeName(const std::string& name);
    // False for a URI too long to keep as a file name.
    static bool storable(const std::string& uri);

private:
    struct Entry
    {
        Json::Value body;
        std::string etag;
        bool absent = false;
    };

    bool matches(const Entry& e, const std::string& ifMatch) const;
    std::string nextEtag();
    void store(const std::string& uri, Entry& e);
    void erase(const std::string& uri);
    Snapshot snapshot(const std::string& uri, const Entry& e) const;
    std::vector<std::string> childrenOf(const std::string& uri) const;

    std::string m_dir;
    mutable std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
    uint64_t m_generation = 0;
    uint32_t m_nonce = 0;
};

} // namespace ombrix
