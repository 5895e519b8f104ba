/*
 * Takes a request through authentication, then the handler with the longest matching prefix, then
 * the resource tree if no handler answered. Writes to the tree are checked step by step, method,
 * content type, JSON and read-only members, so that the tree sees only requests that passed, and
 * its result is then turned into a status. The lock guards the handler map alone and is not held
 * while a request is answered.
 */
#include "redfishservice.h"

#include "jsonutil.h"

#include <openssl/crypto.h>

namespace ombrix {

namespace {

// The service root and the OData documents are open to everybody.
bool isOpenPath(const std::string& method, const std::string& path)
{
    if (method != "GET" && method != "HEAD") {
        return false;
    }
    // Whole paths are compared, so nothing below them is opened here.
    return path == "/redfish" || path == "/redfish/v1" || path == "/redfish/v1/odata" ||
           path == "/redfish/v1/$metadata";
}

// A seeded body may lack its own URI; a controller names every resource it serves.
void answerSnapshot(HttpResponse& resp, int status, const std::string& uri, ResourceTree::Snapshot s)
{
    // The snapshot came by value, so the added member shows up in the reply and not in the tree.
    if (!s.body.isMember("@odata.id")) {
        s.body["@odata.id"] = uri;
    }
    resp.setJson(status, s.body);
    setHeader(resp.headers, "ETag", s.etag);
}

// Must agree with allowFor, which names the methods in the refusal. GET and HEAD are missing
// because serveTree answers them before refuseMethod asks. A collection that is itself a member
// cannot be deleted.
bool methodAllowed(const std::string& method, const ResourceTree::Shape& shape)
{
    if (method == "PUT" || method == "PATCH") {
        return !shape.collection;
    }
    if (method == "POST") {
        return shape.collection;
    }
    return method == "DELETE" && shape.member && !shape.collection;
}

// The members a client never writes: the resource's identity and its OData annotations.
// Free-form members stay writable, as the program keeps its own pages in them.
std::string readOnlyMember(const Json::Value& body)
{
    for (const std::string& name : body.getMemberNames()) {
        if (name == "Id" || name.compare(0, 7, "@odata.") == 0) {
            return name;
        }
    }
    return std::string();
}

} // namespace

std::string RedfishService::allowFor(const ResourceTree::Shape& shape)
{
    // An absent resource is known to the tree but reads as 204, and PUT is the one write offered
    // for it. The test comes first so that the other two flags do not matter.
    if (shape.absent) {
        return "GET, HEAD, PUT";
    }
    if (shape.collection) {
        return "GET, HEAD, POST";
    }
    return shape.member ? "GET, HEAD, PATCH, PUT, DELETE" : "GET, HEAD, PATCH, PUT";
}

RedfishService::RedfishService(ResourceTree& tree, SessionStore& sessions) : m_tree(tree), m_sessions(sessions) {}

void RedfishService::addHandler(const std::string& prefix, std::shared_ptr<UriHandler> handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A second handler for the same prefix replaces the first.
    m_handlers[normalisePath(prefix)] = std::move(handler);
}

// The pointer is copied under the lock, so the handler stays alive and runs without the lock even
// if addHandler replaces it meanwhile, as the redirect command can.
std::shared_ptr<UriHandler> RedfishService::handlerFor(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::shared_ptr<UriHandler> best;
    size_t bestLen = 0;
    for (const auto& h : m_handlers) {
        const std::string& p = h.first;
        // The character after the prefix must be a slash: "/redfish/v1/odata" covers
        // "/redfish/v1/odata/x" but not "/redfish/v1/odatax".
        const bool below = path.size() > p.size() && path.compare(0, p.size(), p) == 0 && path[p.size()] == '/';
        if ((path == p || below) && p.size() >= bestLen) {
            best = h.second;
            bestLen = p.size();
        }
    }
    return best;
}

// Tries the session token first and falls back to basic credentials, so a request with an unknown
// token can still pass by its Authorization header. Both ways set the user; only a token sets
// sessionId.
bool RedfishService::authenticate(HttpRequest& req)
{
    SessionStore::Session s;
    if (m_sessions.findByToken(headerValue(req.headers, "X-Auth-Token"), s)) {
        req.user = s.user;
        req.sessionId = s.id;
        return true;
    }
    const std::string auth = headerValue(req.headers, "Authorization");
    std::string decoded;
    if (auth.compare(0, 6, "Basic ") == 0 && base64Decode(auth.substr(6), decoded)) {
        // The first colon splits, so a password may hold more of them: "admin:a:b" is user "admin"
        // with password "a:b".
        const size_t colon = decoded.find(':');
        const bool ok =
            colon != std::string::npos && m_sessions.checkPassword(decoded.substr(0, colon), decoded.substr(colon + 1));
        if (ok) {
            req.user = decoded.substr(0, colon);
        }
        // This copy holds the password in clear and is wiped once the user name has been taken
        // from it.
        OPENSSL_cleanse(&decoded[0], decoded.size());
        return ok;
    }
    return false;
}

void RedfishService::handle(HttpRequest& req, HttpResponse& resp)
{
    if (req.path.empty()) {
        resp.setError(400, "GeneralError", "The request URI is not acceptable.");
        return;
    }
    const std::shared_ptr<UriHandler> handler = handlerFor(req.path);
    const bool open = isOpenPath(req.method, req.path) || (handler && handler->isPublic(req));
    // authenticate stands first so that an open request with good credentials still gets its user
    // filled in.
    if (!authenticate(req) && !open) {
        resp.setError(401, "NoValidSession", "There is no valid session established with the implementation.");
    } else if (!handler || !handler->handle(req, resp)) {
        // Reached without a handler or when it returned false, as the providers handler does after
        // seeding. A handler with a shorter prefix is not tried.
        serveTree(req, resp);
    }
    // Basic credentials are always taken, so every refusal says so.
    if (resp.status == 401 && !hasHeader(resp.headers, "WWW-Authenticate")) {
        setHeader(resp.headers, "WWW-Authenticate", "Basic realm=\"ombrix\"");
    }
}

void RedfishService::serveRead(const std::string& uri, HttpResponse& resp)
{
    ResourceTree::Snapshot snap;
    if (!m_tree.get(uri, snap)) {
        resp.setError(404, "ResourceMissingAtURI", "The resource at the URI " + uri + " was not found.");
        return;
    }
    if (snap.absent) {
        resp.status = 204;
    } else {
        answerSnapshot(resp, 200, uri, snap);
    }
    setHeader(resp.headers, "Allow", allowFor(m_tree.shape(uri)));
}

// A method the resource does not take is refused before its body is looked at.
bool RedfishService::refuseMethod(const HttpRequest& req, HttpResponse& resp)
{
    const std::string& m = req.method;
    const ResourceTree::Shape shape = m_tree.shape(req.path);
    const bool present = shape.known && !shape.absent;
    const bool known = m == "PUT" || m == "PATCH" || m == "POST" || m == "DELETE";
    // PUT goes on for an unknown or absent URI because it may create the resource.
    if (!present && m != "PUT") {
        if (known) {
            return false; // the tree answers 404
        }
        // serveTree treats whatever is not PUT, PATCH or POST as a DELETE, so any other method has
        // to end in this function.
        resp.setError(404, "ResourceMissingAtURI", "The resource at the URI " + req.path + " was not found.");
        return true;
    }
    const bool allowed = methodAllowed(m, shape);
    if (!allowed) {
        resp.setNotAllowed(m, req.path, allowFor(shape));
    }
    return !allowed;
}

void RedfishService::serveTree(HttpRequest& req, HttpResponse& resp)
{
    const std::string& uri = req.path;
    if (!ResourceTree::storable(uri)) {
        resp.setError(414, "GeneralError", "The request URI is too long.");
        return;
    }
    if (req.method == "GET" || req.method == "HEAD") {
        serveRead(uri, resp);
        return;
    }
    if (refuseMethod(req, resp)) {
        return;
    }
    const std::string ifMatch = headerValue(req.headers, "If-Match");
    ResourceTree::Snapshot snap;
    Json::Value body;
    const bool hasBody = req.method != "DELETE";
    // An empty body needs no Content-Type, and a DELETE's body is not looked at.
    if (hasBody && !req.body.empty() && !isJsonContent(req)) {
        resp.setUnsupportedMediaType("The request body is not of type application/json.");
        return;
    }
    if (hasBody) {
        std::string err;
        if (!parseJson(req.body, body, &err) || !body.isObject()) {
            resp.setError(400, "MalformedJSON", "The request body is not a JSON object.");
            return;
        }
    }
    // Only PATCH is checked, so a PUT may carry "Id" or "@odata.id" and a resource read before can
    // be sent back whole.
    const std::string readOnly = req.method == "PATCH" ? readOnlyMember(body) : std::string();
    if (!readOnly.empty()) {
        resp.setError(400, "PropertyNotWritable", "The property " + readOnly + " is a read only property.");
        return;
    }
    ResourceTree::Result r = ResourceTree::Result::NotFound;
    std::string member;
    if (req.method == "PUT") {
        r = m_tree.put(uri, body, ifMatch, snap);
    } else if (req.method == "PATCH") {
        r = m_tree.patch(uri, body, ifMatch, snap);
    } else if (req.method == "POST") {
        r = m_tree.post(uri, body, ifMatch, member, snap);
    } else {
        r = m_tree.remove(uri, ifMatch);
    }
    switch (r) {
    case ResourceTree::Result::Ok:
        // remove fills no snapshot, so there is no resource to show after a DELETE.
        if (req.method == "DELETE") {
            resp.setSuccess();
        } else {
            answerSnapshot(resp, 200, uri, snap);
        }
        break;
    case ResourceTree::Result::Created:
        // post names the new resource in member; for a PUT member stays empty and the request URI
        // is the new resource.
        answerSnapshot(resp, 201, member.empty() ? uri : member, snap);
        setHeader(resp.headers, "Location", member.empty() ? uri : member);
        break;
    // A write treats an absent resource like an unknown one, where serveRead answers 204.
    case ResourceTree::Result::NotFound:
    case ResourceTree::Result::Absent:
        resp.setError(404, "ResourceMissingAtURI", "The resource at the URI " + uri + " was not found.");
        break;
    case ResourceTree::Result::PreconditionFailed:
        resp.setError(412, "PreconditionFailed", "The ETag supplied did not match the ETag required.");
        break;
    case ResourceTree::Result::NotCollection:
        // The shape is read anew, as it may have changed since refuseMethod looked.
        resp.setNotAllowed(req.method, uri, allowFor(m_tree.shape(uri)));
        break;
    case ResourceTree::Result::Conflict:
        resp.setError(409, "ResourceAlreadyExists", "The resource to be created already exists.");
        break;
    case ResourceTree::Result::BadRequest:
        resp.setError(400, "GeneralError", "The request body is not acceptable here.");
        break;
    }
}

} // namespace ombrix
