/*
 * Answers requests for the session collection and its members, on top of a SessionStore that holds
 * the sessions. A POST goes through login(), which picks one of three ways to establish the user:
 * an app token, an empty login from the host, or a password. All three end in openSession(), where
 * the session limit applies and the answer is built. The app-token check is a replaceable callback
 * guarded by m_mutex; the sessions have the store's own locking.
 */
#include "sessionhandler.h"

#include "jsonutil.h"

#include <openssl/crypto.h>

namespace ombrix {

const char* const SessionHandler::kCollection = "/redfish/v1/SessionService/Sessions";
const char* const SessionHandler::kHostUser = "host";

namespace {

const char kCollectionAllow[] = "GET, HEAD, POST";
const char kMemberAllow[] = "GET, HEAD, DELETE";

// Leaves the token out on purpose of showing a session: this body also answers later GET requests,
// while the token is sent once, in the header that openSession() sets.
Json::Value sessionBody(const SessionStore::Session& s)
{
    Json::Value body(Json::objectValue);
    body["@odata.id"] = std::string(SessionHandler::kCollection) + "/" + s.id;
    body["@odata.type"] = "#Session.v1_3_0.Session";
    body["Id"] = s.id;
    body["Name"] = "User Session";
    body["UserName"] = s.user;
    return body;
}

} // namespace

SessionHandler::SessionHandler(SessionStore& store) : m_store(store) {}

void SessionHandler::refuseOverLimit(HttpResponse& resp)
{
    resp.setError(503, "SessionLimitExceeded",
                  "The session establishment failed due to the number of simultaneous sessions exceeding the limit "
                  "of the implementation.");
}

// May be called while requests are being served, hence the lock. With an empty function, a body
// that has "AppToken" is refused as an unknown property.
void SessionHandler::setAppTokenLogin(AppTokenLogin login)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_appTokenLogin = std::move(login);
}

// A client has no token before it logs in, so the login request is the only one reported as
// public; listing, showing and deleting sessions are not.
bool SessionHandler::isPublic(const HttpRequest& req) const
{
    return req.method == "POST" && req.path == kCollection;
}

void SessionHandler::login(HttpRequest& req, HttpResponse& resp)
{
    if (!isJsonContent(req)) {
        resp.setUnsupportedMediaType("The request body is not of type application/json.");
        return;
    }
    Json::Value body;
    if (!parseJson(req.body, body) || !body.isObject()) {
        resp.setError(400, "MalformedJSON", "The request body is not a JSON object.");
        return;
    }
    // The presence of "AppToken" alone decides the way: a user name and password in the same body
    // are then ignored.
    if (body.isMember("AppToken")) {
        AppTokenLogin appLogin;
        {
            // The callback is copied under the lock and runs outside it, so a slow check doesn't
            // block other logins and the callback may call setAppTokenLogin() without a deadlock.
            std::lock_guard<std::mutex> lock(m_mutex);
            appLogin = m_appTokenLogin;
        }
        std::string user;
        if (!appLogin) {
            resp.setError(400, "PropertyUnknown", "The property AppToken is not a known property.");
        } else if (appLogin(body, user, resp)) {
            openSession(user, req, resp);
        }
        return;
    }
    if (!body["UserName"].isString() || !body["Password"].isString()) {
        resp.setError(400, "PropertyMissing", "The properties UserName and Password are required.");
        return;
    }
    const std::string user = body["UserName"].asString();
    std::string password = body["Password"].asString();
    // Both texts must be present and empty, and the request must be marked productionHost.
    // Otherwise an empty login goes to the password check like any other.
    if (req.productionHost && user.empty() && password.empty()) {
        openSession(kHostUser, req, resp);
        return;
    }
    const bool ok = m_store.checkPassword(user, password);
    // Wipes this copy before either outcome returns, which is why the password is not const.
    OPENSSL_cleanse(&password[0], password.size());
    if (!ok) {
        resp.setError(401, "ResourceAtUriUnauthorized", "The user name or password is not valid.");
        return;
    }
    openSession(user, req, resp);
}

// Runs after the user is established, so a wrong password gets 401 even when the session limit is
// reached, and only an accepted login can get 503.
void SessionHandler::openSession(const std::string& user, HttpRequest& req, HttpResponse& resp)
{
    SessionStore::Session s;
    if (!m_store.open(user, s)) {
        SessionHandler::refuseOverLimit(resp);
        return;
    }
    // The request takes on the new session's user and id, so its caller can tell who logged in
    // although it arrived without a session.
    req.user = user;
    req.sessionId = s.id;
    resp.setJson(201, sessionBody(s));
    setHeader(resp.headers, "X-Auth-Token", s.token);
    setHeader(resp.headers, "Location", std::string(kCollection) + "/" + s.id);
}

bool SessionHandler::handle(HttpRequest& req, HttpResponse& resp)
{
    const std::string collection = kCollection;
    if (req.path == collection) {
        if (req.method == "POST") {
            login(req, resp);
        } else if (req.method == "GET" || req.method == "HEAD") {
            Json::Value body(Json::objectValue);
            body["@odata.id"] = collection;
            body["@odata.type"] = "#SessionCollection.SessionCollection";
            body["Name"] = "Session Collection";
            body["Members"] = Json::Value(Json::arrayValue);
            for (const auto& s : m_store.list()) {
                Json::Value link(Json::objectValue);
                link["@odata.id"] = collection + "/" + s.id;
                body["Members"].append(link);
            }
            body["Members@odata.count"] = body["Members"].size();
            resp.setJson(200, body);
            setHeader(resp.headers, "Allow", kCollectionAllow);
        } else {
            resp.setNotAllowed(req.method, req.path, kCollectionAllow);
        }
        return true;
    }
    // Expects a path below the collection: ".../Sessions/ab12" gives "ab12". A path shorter than
    // the collection's would make substr throw, so the handler must be registered for this subtree
    // only.
    const std::string id = req.path.substr(collection.size() + 1);
    SessionStore::Session s;
    // Nothing exists below a session, so a further slash means 404. A session that has been idle
    // too long also gives 404, because findById() ends such sessions before it looks.
    if (id.find('/') != std::string::npos || !m_store.findById(id, s)) {
        resp.setError(404, "ResourceMissingAtURI", "The session at the URI " + req.path + " was not found.");
        return true;
    }
    if (req.method == "GET" || req.method == "HEAD") {
        resp.setJson(200, sessionBody(s));
        setHeader(resp.headers, "Allow", kMemberAllow);
    } else if (req.method == "DELETE") {
        m_store.remove(id);
        resp.setSuccess();
    } else {
        resp.setNotAllowed(req.method, req.path, kMemberAllow);
    }
    return true;
}

} // namespace ombrix
