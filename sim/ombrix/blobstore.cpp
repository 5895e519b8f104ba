/*
 * Keeps BLOBs in a map by namespace and key and answers each operation with a command status. The
 * operations lock m_mutex; find, knownNamespace and nextEtag rely on the caller's lock, since the
 * mutex is not recursive. write, read, remove and finalize get their BLOB through find, which
 * applies the namespace, existence and ETag checks in that order. The ETag that counts is
 * Blob::etag; the stored information block may hold an older one until info patches its copy.
 */
#include "blobstore.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ombrix {

namespace {

const size_t kEtagOffset = 100;
const size_t kEtagWidth = 64;

// Keeps at most width - 1 characters so that a NUL always ends the field, and overwrites the full
// width so that no rest of a longer old text remains. The block's size does not change.
void putText(std::string& block, size_t offset, size_t width, const std::string& text)
{
    std::string field = text.substr(0, width - 1);
    field.resize(width, '\0');
    block.replace(offset, width, field);
}

} // namespace

std::string BlobStore::defaultInfo(const std::string& contentType)
{
    // The fields written here leave bytes 100 to 163 zero, the ETag field that info fills. The
    // last one, 140 bytes from 228, ends exactly at kInfoSize.
    std::string block(kInfoSize, '\0');
    block[0] = 2;
    putText(block, 4, 64, contentType);
    putText(block, 68, 32, "identity");
    putText(block, 164, 64, "ombrix-sim");
    putText(block, 228, 140, "none");
    return block;
}

// One counter serves the whole store, starting with "00000001", so two BLOBs do not share a
// generated ETag until it wraps.
std::string BlobStore::nextEtag()
{
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%08X", ++m_etagCounter);
    return buf;
}

bool BlobStore::knownNamespace(const std::string& ns) const
{
    return m_namespaces.empty() || std::find(m_namespaces.begin(), m_namespaces.end(), ns) != m_namespaces.end();
}

// BLOBs already stored under a name that is no longer listed stay in the map. find, create and
// info refuse them, while keys, get and describe still show them.
void BlobStore::setNamespaces(const std::vector<std::string>& names)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_namespaces = names;
}

uint32_t BlobStore::find(const std::string& ns, const std::string& key, const std::string& ifMatch, Blob*& out)
{
    if (!knownNamespace(ns)) {
        return InvalidNamespace;
    }
    const auto it = m_blobs.find(Name(ns, key));
    if (it == m_blobs.end()) {
        return NotFound;
    }
    // An empty ifMatch or "*" accepts whatever ETag the BLOB has.
    if (!ifMatch.empty() && ifMatch != "*" && ifMatch != it->second.etag) {
        return PreconditionFailed;
    }
    // Points into the map, so it must not be used after the lock is released or the entry erased.
    out = &it->second;
    return Ok;
}

uint32_t BlobStore::create(const std::string& ns, const std::string& key, const std::string& info,
                           const std::string& ifNoneMatch)
{
    if (ns.empty() || key.empty() || info.size() != kInfoSize) {
        return BadRequest;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!knownNamespace(ns)) {
        return InvalidNamespace;
    }
    const auto it = m_blobs.find(Name(ns, key));
    // "*" refuses any existing BLOB, an ETag only the BLOB that carries it. With an empty
    // ifNoneMatch an existing BLOB is replaced, losing its data and its finalized mark.
    if (it != m_blobs.end() && !ifNoneMatch.empty() && (ifNoneMatch == "*" || ifNoneMatch == it->second.etag)) {
        return Exists;
    }
    Blob blob;
    blob.info = info;
    // The caller's block may already name an ETag. The bounded length copes with a field that has
    // no terminating NUL.
    const char* etag = info.data() + kEtagOffset;
    blob.etag = std::string(etag, ::strnlen(etag, kEtagWidth - 1));
    if (blob.etag.empty()) {
        blob.etag = nextEtag();
    }
    m_blobs[Name(ns, key)] = blob;
    return Ok;
}

uint32_t BlobStore::write(const std::string& ns, const std::string& key, const std::string& ifMatch, uint32_t offset,
                          const std::string& data, const std::string& newEtag)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Blob* blob = nullptr;
    const uint32_t status = find(ns, key, ifMatch, blob);
    if (status != Ok) {
        return status;
    }
    // An offset equal to the size appends; a larger one would leave a gap and is refused.
    if (offset > blob->data.size()) {
        return BadRequest;
    }
    if (static_cast<size_t>(offset) + data.size() > kMaxData) {
        return TooLarge;
    }
    // Overwrites what overlaps and appends the rest: 5 bytes at offset 8 of a 10-byte BLOB replace
    // 2 and leave 13. Data behind the written range stays.
    blob->data.replace(offset, std::min(data.size(), blob->data.size() - offset), data);
    blob->etag = newEtag.empty() ? nextEtag() : newEtag;
    return Ok;
}

// Repeats the first two checks of find, which is not const, and takes no ETag condition.
uint32_t BlobStore::info(const std::string& ns, const std::string& key, std::string& block, uint32_t& length) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!knownNamespace(ns)) {
        return InvalidNamespace;
    }
    const auto it = m_blobs.find(Name(ns, key));
    if (it == m_blobs.end()) {
        return NotFound;
    }
    block = it->second.info;
    putText(block, kEtagOffset, kEtagWidth, it->second.etag);
    length = static_cast<uint32_t>(it->second.data.size());
    return Ok;
}

uint32_t BlobStore::read(const std::string& ns, const std::string& key, const std::string& ifMatch, uint32_t offset,
                         uint32_t length, std::string& out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Blob* blob = nullptr;
    const uint32_t status = find(ns, key, ifMatch, blob);
    if (status != Ok) {
        return status;
    }
    // Also keeps substr from throwing. Reading at the very end gives Ok with empty data, and a
    // length past the end is shortened.
    if (offset > blob->data.size()) {
        return BadRequest;
    }
    out = blob->data.substr(offset, length);
    return Ok;
}

uint32_t BlobStore::remove(const std::string& ns, const std::string& key, const std::string& ifMatch)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Blob* blob = nullptr;
    const uint32_t status = find(ns, key, ifMatch, blob);
    if (status == Ok) {
        m_blobs.erase(Name(ns, key));
    }
    return status;
}

uint32_t BlobStore::finalize(const std::string& ns, const std::string& key, const std::string& ifMatch)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Blob* blob = nullptr;
    const uint32_t status = find(ns, key, ifMatch, blob);
    if (status == Ok) {
        blob->finalized = true;
    }
    return status;
}

// The keys come in sorted order, from the map. An unknown namespace gives an empty list, not a
// status.
std::vector<std::string> BlobStore::keys(const std::string& ns) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> out;
    for (const auto& b : m_blobs) {
        if (b.first.first == ns) {
            out.push_back(b.first.second);
        }
    }
    return out;
}

// Bypasses the namespace, precondition and size checks of create and write, and replaces an
// existing BLOB outright.
void BlobStore::put(const std::string& ns, const std::string& key, const std::string& data,
                    const std::string& contentType)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Blob blob;
    blob.info = defaultInfo(contentType);
    blob.etag = nextEtag();
    blob.data = data;
    m_blobs[Name(ns, key)] = blob;
}

bool BlobStore::get(const std::string& ns, const std::string& key, Blob& out) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_blobs.find(Name(ns, key));
    if (it == m_blobs.end()) {
        return false;
    }
    out = it->second;
    return true;
}

Json::Value BlobStore::describe(const std::string& ns) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Json::Value out(Json::arrayValue);
    for (const auto& b : m_blobs) {
        if (ns.empty() || b.first.first == ns) {
            Json::Value v(Json::objectValue);
            v["namespace"] = b.first.first;
            v["key"] = b.first.second;
            v["length"] = static_cast<Json::UInt64>(b.second.data.size());
            v["etag"] = b.second.etag;
            v["finalized"] = b.second.finalized;
            out.append(v);
        }
    }
    return out;
}

// The ETag counter and the namespace list survive, so an ETag generated before the clearing is not
// handed out again right after it.
void BlobStore::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_blobs.clear();
}

} // namespace ombrix
