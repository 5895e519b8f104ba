#pragma once

#include <json/json.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ombrix {

// The controller's BLOB store, kept in memory: BLOBs by namespace and key, each with
// its 368-byte information block, an ETag that changes with every write, and its data.
// Results are the controller's command statuses.
class BlobStore
{
public:
    enum Status : uint32_t {
        Ok = 0,
        NotFound = 204,
        PreconditionFailed = 212,
        Exists = 217,
        BadRequest = 222,
        TooLarge = 228,
        InvalidNamespace = 202,
    };
    static constexpr size_t kInfoSize = 368;
    static constexpr size_t kMaxData = 64u << 20;

    struct Blob
    {
        std::string info; // kInfoSize bytes
        std::string etag;
        std::string data;
        bool finalized = false;
    };

    uint32_t create(const std::string& ns, const std::string& key, const std::string& info,
                    const std::string& ifNoneMatch);
    uint32_t write(const std::string& ns, const std::string& key, const std::string& ifMatch, uint32_t offset,
                   const std::string& data, const std::string& newEtag);
    // The information block carries the current ETag.
    uint32_t info(const std::string& ns, const std::string& key, std::string& block, uint32_t& length) const;
    uint32_t read(const std::string& ns, const std::string& key, const std::string& ifMatch, uint32_t offset,
                  uint32_t length, std::string& out);
    uint32_t remove(const std::string& ns, const std::string& key, const std::string& ifMatch);
    uint32_t finalize(const std::string& ns, const std::string& key, const std::string& ifMatch);
    std::vector<std::string> keys(const std::string& ns) const;

    // For the control interface: seeds a BLOB with a default block, answers it.
    void put(const std::string& ns, const std::string& key, const std::string& data, const std::string& contentType);
    bool get(const std::string& ns, const std::string& key, Blob& out) const;
    Json::Value describe(const std::string& ns) const;
    void clear();
    // The namespaces the store knows; any other is refused with InvalidNamespace. Empty
    // (the default): every namespace is known.
    void setNamespaces(const std::vector<std::string>& names);

    // A default information block for the content type.
    static std::string defaultInfo(const std::string& contentType);

private:
    using Name = std::pair<std::string, std::string>;
    std::string nextEtag();
    // The BLOB when it exists and the ETag matches; else the status that says why not.
    uint32_t find(const std::string& ns, const std::string& key, const std::string& ifMatch, Blob*& out);
    bool knownNamespace(const std::string& ns) const;

    mutable std::mutex m_mutex;
    std::map<Name, Blob> m_blobs;
    uint32_t m_etagCounter = 0;
    std::vector<std::string> m_namespaces;
};

} // namespace ombrix
