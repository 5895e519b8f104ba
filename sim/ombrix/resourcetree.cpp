/*
 * Holds a tree of JSON resources in a map sorted by URI and mirrors it to a folder, so that load()
 * can rebuild it at the next start. A write checks its preconditions first, then changes the map
 * entry, and store() gives it a new tag and updates its files. Reads go through snapshot(), which
 * copies the entry and fills in a collection's member list from the URIs below it. The public
 * methods that touch the map take m_mutex, while the private helpers rely on the caller holding
 * it; the mutex isn't recursive, so a helper must not call back into a locking method.
 */
#include "resourcetree.h"

#include "fileutil.h"
#include "httpmessage.h"
#include "jsonutil.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <iostream>

namespace ombrix {

namespace {

// encodeName() turns a dot into "%2E", so a dot in a file name can only come from one of these
// suffixes, and a URI that itself ends in ".json" can't be mistaken for one.
const char kBodySuffix[] = ".json";
const char kAbsentSuffix[] = ".absent";

bool endsWith(const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Members sort like a person reads them: "2" before "10".
bool naturalLess(const std::string& a, const std::string& b)
{
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        // Two runs of digits are compared as whole numbers: the shorter run is the smaller, and
        // equal lengths compare as text. No conversion takes place, so a run of any length can't
        // overflow. "2" sorts before "10" because 1 digit is less than 2; for the same reason "9"
        // sorts before "010".
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            size_t ei = i;
            size_t ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) {
                ++ei;
            }
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) {
                ++ej;
            }
            const std::string na = a.substr(i, ei - i);
            const std::string nb = b.substr(j, ej - j);
            if (na.size() != nb.size()) {
                return na.size() < nb.size();
            }
            if (na != nb) {
                return na < nb;
            }
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j]) {
                return a[i] < b[j];
            }
            ++i;
            ++j;
        }
    }
    // One name is used up here, and the one with less left over sorts first: "Fan" before "Fan1".
    return a.size() - i < b.size() - j;
}

std::string lastSegment(const std::string& uri)
{
    return uri.substr(uri.rfind('/') + 1);
}

// The root is its own parent: "/" gives "/", as does "/redfish". Callers that look up a parent
// have to treat "/" separately where that matters.
std::string parentOf(const std::string& uri)
{
    const size_t slash = uri.rfind('/');
    return slash == 0 ? std::string("/") : uri.substr(0, slash);
}

// The opaque part of an entity-tag ("x" or W/"x"), compared weakly; "*" stays "*".
// A tag sent without its quotes is no entity-tag and matches nothing, as with a real
// controller, which compares the header's text.
std::string bareTag(std::string tag)
{
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    // Pieces cut from a comma-separated list carry the space that follows the comma, so both ends
    // are trimmed before the quotes are looked at.
    tag.erase(tag.begin(), std::find_if(tag.begin(), tag.end(), notSpace));
    tag.erase(std::find_if(tag.rbegin(), tag.rend(), notSpace).base(), tag.end());
    if (tag == "*") {
        return tag;
    }
    if (tag.compare(0, 2, "W/") == 0) {
        tag.erase(0, 2);
    }
    // The length check comes first because a single quote character would pass as both the opening
    // and the closing one, and the substr below would then get a length that wraps around.
    if (tag.size() < 2 || tag.front() != '"' || tag.back() != '"') {
        return std::string();
    }
    return tag.substr(1, tag.size() - 2);
}

} // namespace

ResourceTree::ResourceTree(std::string directory) : m_dir(std::move(directory))
{
    // The nonce starts every tag of this run. m_generation begins at 0 again in each process, so
    // without the nonce a tag that a client kept from an earlier run could equal a new one for
    // different content.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&m_nonce), sizeof(m_nonce)) != 1) {
        m_nonce = 0x5eed;
    }
}

// Escapes every byte other than letters, digits, "_" and "-", including "%" itself, so
// decodeName() can restore the URI exactly. "/redfish/v1" becomes "%2Fredfish%2Fv1", a plain file
// name with no folder separators.
std::string ResourceTree::encodeName(const std::string& uri)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : uri) {
        if (std::isalnum(c) || c == '_' || c == '-') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool ResourceTree::storable(const std::string& uri)
{
    // Leaves room for the suffix and the temporary name within a file name's 255 bytes.
    return encodeName(uri).size() <= 230;
}

std::string ResourceTree::decodeName(const std::string& name)
{
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        // A "%" without two hex digits after it is kept as it stands. Checking the digits first
        // also keeps std::stoi from throwing on a file name that was not made by encodeName().
        if (name[i] == '%' && i + 2 < name.size() && std::isxdigit(static_cast<unsigned char>(name[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(name[i + 2]))) {
            out += static_cast<char>(std::stoi(name.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += name[i];
        }
    }
    return out;
}

void ResourceTree::load()
{
    makeDirs(m_dir, 0700);
    std::lock_guard<std::mutex> lock(m_mutex);
    DIR* d = ::opendir(m_dir.c_str());
    if (d == nullptr) {
        throw std::runtime_error("cannot read the resource folder " + m_dir + ": " + std::strerror(errno));
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
    // A folder may hold both a body and an absent marker for one URI, and readdir gives them in no
    // fixed order. The body wins either way: it overwrites an entry made from the marker, and the
    // marker is ignored once the URI has an entry.
    for (const auto& name : names) {
        if (endsWith(name, kBodySuffix)) {
            const std::string uri = decodeName(name.substr(0, name.size() - std::strlen(kBodySuffix)));
            std::string text;
            Json::Value body;
            std::string err;
            if (!readFile(m_dir + "/" + name, text) || !parseJson(text, body, &err) || !body.isObject()) {
                // One unreadable file costs only its own resource; the rest of the folder still
                // loads.
                std::cerr << "ombrix-sim: skipping resource file " << name << ": not a JSON object " << err << "\n";
                continue;
            }
            Entry& entry = m_entries[uri];
            entry.body = body;
            entry.absent = false;
            // Tags aren't kept on disk, so each loaded resource gets a new one and a tag from
            // before the restart no longer matches.
            entry.etag = nextEtag();
        } else if (endsWith(name, kAbsentSuffix)) {
            const std::string uri = decodeName(name.substr(0, name.size() - std::strlen(kAbsentSuffix)));
            if (m_entries.count(uri) == 0) {
                Entry& entry = m_entries[uri];
                entry.absent = true;
                entry.etag = nextEtag();
            }
        }
    }
}

// Builds a weak tag from the nonce and a counter that goes up with each call, so no two calls in a
// run give the same tag. With nonce 0x1a2b the first tag is W/"00001a2b000001". The counter takes
// more than six digits when it needs them, up to sixteen, which still fits the buffer. The caller
// must hold m_mutex.
std::string ResourceTree::nextEtag()
{
    char buf[48];
    std::snprintf(buf, sizeof(buf), "W/\"%08x%06llx\"", m_nonce, static_cast<unsigned long long>(++m_generation));
    return buf;
}

// Tests an If-Match list piece by piece; one matching tag is enough. An empty header passes, since
// it means no precondition. For a resource tagged W/"ab01", the list "zz", "ab01" fails on its
// first piece and matches on its second, because bareTag() drops the weak prefix from both sides.
bool ResourceTree::matches(const Entry& e, const std::string& ifMatch) const
{
    if (ifMatch.empty()) {
        return true;
    }
    const std::string own = bareTag(e.etag);
    size_t pos = 0;
    while (pos <= ifMatch.size()) {
        size_t comma = ifMatch.find(',', pos);
        if (comma == std::string::npos) {
            comma = ifMatch.size();
        }
        const std::string tag = bareTag(ifMatch.substr(pos, comma - pos));
        // bareTag() gives an empty text for a malformed piece, so emptiness is tested to keep such
        // a piece from ever counting as a match.
        if (tag == "*" || (!tag.empty() && tag == own)) {
            return true;
        }
        pos = comma + 1;
    }
    return false;
}

// Gives the entry a new tag and brings its files into line, so it has to run after the entry's
// body and absent flag are set.
void ResourceTree::store(const std::string& uri, Entry& e)
{
    e.etag = nextEtag();
    const std::string base = m_dir + "/" + encodeName(uri);
    if (e.absent) {
        // The body goes before the marker is written, because load() prefers a body and would
        // bring the old content back if both were left.
        removeFile(base + kBodySuffix);
        writeFileAtomic(base + kAbsentSuffix, std::string(), 0600);
    } else {
        // Here the new body is written first. If the process stops before the marker is removed,
        // load() finds both and keeps the body.
        writeFileAtomic(base + kBodySuffix, prettyJson(e.body), 0600);
        removeFile(base + kAbsentSuffix);
    }
}

void ResourceTree::erase(const std::string& uri)
{
    const std::string base = m_dir + "/" + encodeName(uri);
    removeFile(base + kBodySuffix);
    removeFile(base + kAbsentSuffix);
    m_entries.erase(uri);
}

// Lists the direct, present children in natural order. Keys with a common prefix lie together in
// the sorted map, so the scan starts at the prefix and stops at the first key without it. For "/a"
// the prefix is "/a/": "/a/1" is listed, "/a/1/x" is dropped for its further slash, and "/ab"
// never matches.
std::vector<std::string> ResourceTree::childrenOf(const std::string& uri) const
{
    const std::string prefix = uri == "/" ? uri : uri + "/";
    std::vector<std::string> out;
    for (auto it = m_entries.lower_bound(prefix); it != m_entries.end(); ++it) {
        const std::string& key = it->first;
        if (key.compare(0, prefix.size(), prefix) != 0) {
            break;
        }
        if (!it->second.absent && key.size() > prefix.size() && key.find('/', prefix.size()) == std::string::npos) {
            out.push_back(key);
        }
    }
    std::sort(out.begin(), out.end(), naturalLess);
    return out;
}

ResourceTree::Snapshot ResourceTree::snapshot(const std::string& uri, const Entry& e) const
{
    Snapshot s;
    // The body is copied, so the computed members below go to the reader only and the stored entry
    // keeps what was written.
    s.body = e.body;
    s.etag = e.etag;
    s.absent = e.absent;
    if (!e.absent && e.body.isMember("Members")) {
        Json::Value members(Json::arrayValue);
        for (const auto& child : childrenOf(uri)) {
            Json::Value link(Json::objectValue);
            link["@odata.id"] = child;
            members.append(link);
        }
        s.body["Members"] = members;
        s.body["Members@odata.count"] = members.size();
        if (!s.body.isMember("@odata.id")) {
            s.body["@odata.id"] = uri;
        }
    }
    return s;
}

// An absent resource is still known: the result is true with out.absent set, unlike exists(),
// which gives false for it.
bool ResourceTree::get(const std::string& uri, Snapshot& out) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_entries.find(uri);
    if (it == m_entries.end()) {
        return false;
    }
    out = snapshot(uri, it->second);
    return true;
}

bool ResourceTree::exists(const std::string& uri) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_entries.find(uri);
    return it != m_entries.end() && !it->second.absent;
}

bool ResourceTree::isCollection(const std::string& uri) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_entries.find(uri);
    return it != m_entries.end() && !it->second.absent && it->second.body.isMember("Members");
}

ResourceTree::Shape ResourceTree::shape(const std::string& uri) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Shape out;
    const auto it = m_entries.find(uri);
    if (it == m_entries.end()) {
        return out;
    }
    out.known = true;
    out.absent = it->second.absent;
    out.collection = !out.absent && it->second.body.isMember("Members");
    // The root is left out because parentOf() returns the root itself, which would make a root
    // collection a member of itself.
    const auto parent = uri == "/" ? m_entries.end() : m_entries.find(parentOf(uri));
    out.member = parent != m_entries.end() && !parent->second.absent && parent->second.body.isMember("Members");
    return out;
}

ResourceTree::Result ResourceTree::put(const std::string& uri, const Json::Value& body, const std::string& ifMatch,
                                       Snapshot& out)
{
    if (!body.isObject()) {
        return Result::BadRequest;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_entries.find(uri);
    // Writing over a resource marked absent counts as creating it, since clients saw no content
    // there.
    const bool created = it == m_entries.end() || it->second.absent;
    if (!created && !matches(it->second, ifMatch)) {
        return Result::PreconditionFailed;
    }
    // Even "*" fails here, as it asks for a resource that exists. Both checks come before
    // m_entries[uri], which would otherwise add an empty entry for a refused request.
    if (created && !ifMatch.empty()) {
        return Result::PreconditionFailed; // nothing to match against
    }
    Entry& e = m_entries[uri];
    e.body = body;
    e.absent = false;
    store(uri, e);
    if (created) {
        auto parent = m_entries.find(parentOf(uri));
        // A new member changes the parent's computed list, so the parent's tag must change too;
        // replacing an existing member leaves that list as it was. The parent's file needs no
        // write because neither the tag nor the list depends on it.
        if (parent != m_entries.end() && uri != "/") {
            parent->second.etag = nextEtag();
        }
    }
    out = snapshot(uri, e);
    return created ? Result::Created : Result::Ok;
}

ResourceTree::Result ResourceTree::patch(const std::string& uri, const Json::Value& patch, const std::string& ifMatch,
                                         Snapshot& out)
{
    if (!patch.isObject()) {
        return Result::BadRequest;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_entries.find(uri);
    if (it == m_entries.end() || it->second.absent) {
        return Result::NotFound;
    }
    if (!matches(it->second, ifMatch)) {
        return Result::PreconditionFailed;
    }
    // Noted before the merge, because the patch itself may replace or remove "Members" and the
    // resource must stay a collection.
    const bool collection = it->second.body.isMember("Members");
    mergePatch(it->second.body, patch);
    if (collection) {
        it->second.body["Members"] = Json::Value(Json::arrayValue); // computed on every read
        it->second.body.removeMember("Members@odata.count");
    }
    store(uri, it->second);
    out = snapshot(uri, it->second);
    return Result::Ok;
}

ResourceTree::Result ResourceTree::post(const std::string& collection, Json::Value body, const std::string& ifMatch,
                                        std::string& memberUri, Snapshot& out)
{
    if (!body.isObject()) {
        return Result::BadRequest;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_entries.find(collection);
    if (it == m_entries.end() || it->second.absent) {
        return Result::NotFound;
    }
    if (!it->second.body.isMember("Members")) {
        return Result::NotCollection;
    }
    if (!matches(it->second, ifMatch)) {
        return Result::PreconditionFailed;
    }
    const std::string prefix = collection == "/" ? collection : collection + "/";
    std::string id;
    if (body["Id"].isString() && !body["Id"].asString().empty()) {
        id = body["Id"].asString();
        // A client's own "Id" must stay a single path segment: no slash, nothing that
        // normalisePath() would change, and short enough for a file name.
        if (id.find('/') != std::string::npos || normalisePath(prefix + id) != prefix + id || !storable(prefix + id)) {
            return Result::BadRequest;
        }
        const auto existing = m_entries.find(prefix + id);
        // A member marked absent doesn't conflict; the new resource takes its entry over.
        if (existing != m_entries.end() && !existing->second.absent) {
            return Result::Conflict;
        }
    } else {
        unsigned long long highest = 0;
        for (const auto& child : childrenOf(collection)) {
            const std::string seg = lastSegment(child);
            // Only names made of digits count, and at most 18 of them, so std::stoull can't
            // overflow and neither can the 1 added below. Members "1", "2", "10" and "spare" give
            // 11; an empty collection gives 1.
            if (!seg.empty() && seg.size() < 19 &&
                std::all_of(seg.begin(), seg.end(), [](unsigned char c) { return std::isdigit(c); })) {
                highest = std::max(highest, std::stoull(seg));
            }
        }
        id = std::to_string(highest + 1);
    }
    memberUri = prefix + id;
    // Both members are set from the final URI, so whatever "@odata.id" the client sent is
    // replaced.
    body["Id"] = id;
    body["@odata.id"] = memberUri;
    Entry& e = m_entries[memberUri];
    e.body = body;
    e.absent = false;
    store(memberUri, e);
    m_entries[collection].etag = nextEtag();
    out = snapshot(memberUri, e);
    return Result::Created;
}

ResourceTree::Result ResourceTree::remove(const std::string& uri, const std::string& ifMatch)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_entries.find(uri);
    if (it == m_entries.end() || it->second.absent) {
        return Result::NotFound;
    }
    if (!matches(it->second, ifMatch)) {
        return Result::PreconditionFailed;
    }
    const std::string prefix = uri == "/" ? uri : uri + "/";
    // The URIs are copied before anything is erased, since erasing inside the scan would
    // invalidate its iterator. Entries marked absent below the resource go as well.
    std::vector<std::string> doomed{uri};
    for (auto c = m_entries.lower_bound(prefix);
         c != m_entries.end() && c->first.compare(0, prefix.size(), prefix) == 0; ++c) {
        doomed.push_back(c->first);
    }
    for (const auto& d : doomed) {
        erase(d);
    }
    // When the root was removed, its parent is the root again and is already gone, so this lookup
    // finds nothing.
    auto parent = m_entries.find(parentOf(uri));
    if (parent != m_entries.end()) {
        parent->second.etag = nextEtag();
    }
    return Result::Ok;
}

// Takes no lock itself because put() does. The returned tag is empty when the body is not an
// object, as put() then leaves the snapshot untouched.
std::string ResourceTree::seed(const std::string& uri, const Json::Value& body)
{
    Snapshot out;
    put(uri, body, std::string(), out);
    return out.etag;
}

// Also works for a URI that has no entry yet, which then becomes known as absent.
void ResourceTree::markAbsent(const std::string& uri)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Entry& e = m_entries[uri];
    e.body = Json::Value();
    e.absent = true;
    store(uri, e);
}

// Includes the resources marked absent, in the map's byte order and not in natural order.
std::vector<std::string> ResourceTree::uris() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> out;
    for (const auto& e : m_entries) {
        out.push_back(e.first);
    }
    return out;
}

} // namespace ombrix
