/*
 * Serves app accounts on two sides: Redfish clients list, create, delete and re-create them below
 * one collection URI, and control commands of the simulator add, change and show them. Both sides
 * work on one store, so a change made by a command is what the next request sees. Requests enter
 * through handle, which splits the path and leaves the response to the collection or the member
 * branch. Redfish clients get a token only on creation and re-creation, and the resource view
 * masks the app id. Session login checks id and token against the same store and yields a user
 * name.
 */
#include "appaccounthandler.h"

#include "jsonutil.h"
#include "simulator.h"

#include <memory>
#include <stdexcept>

namespace ombrix {

const char* const AppAccountHandler::kCollection = "/redfish/v1/AccountService/Oem/Zqx/AppAccounts";
// Relative to a member's URI. The same text builds the advertised target and is compared with the
// request path, so a client that follows the target always reaches the action.
const char* const AppAccountHandler::kRecreateAction = "Actions/ZqxOmbrixAppAccount.RecreateAccount";

namespace {

// On false the error response is already filled in, and the caller just returns.
bool parseBody(const HttpRequest& req, Json::Value& body, HttpResponse& resp)
{
    if (!isJsonContent(req)) {
        resp.setUnsupportedMediaType("The request body is not of type application/json.");
        return false;
    }
    // Valid JSON that is no object, such as an array, is refused here because the callers look
    // members up by name, which JsonCpp allows only on objects and null.
    if (!parseJson(req.body, body) || !body.isObject()) {
        resp.setError(400, "MalformedJSON", "The request body is not a JSON object.");
        return false;
    }
    return true;
}

std::string memberUri(const std::string& id)
{
    return std::string(AppAccountHandler::kCollection) + "/" + id;
}

const char kCollectionAllow[] = "GET, HEAD, POST";
const char kMemberAllow[] = "GET, HEAD, DELETE";
const char kActionAllow[] = "POST";

void missing(const HttpRequest& req, HttpResponse& resp)
{
    resp.setError(404, "ResourceMissingAtURI", "The resource at the URI " + req.path + " was not found.");
}

// The re-created account's token travels as a message argument of an error-shaped body.
Json::Value recreatedBody(const AppAccountStore::Account& account)
{
    Json::Value info(Json::objectValue);
    info["@odata.type"] = "#Message.v1_1_1.Message";
    info["MessageId"] = "ZqxOmbrix.1.0.AppAccountRecreated";
    info["Message"] = "The app account " + account.hostAppName + " was recreated.";
    info["MessageArgs"].append(account.hostAppName);
    // The order matters to clients: the name is argument 0 and the new token argument 1.
    info["MessageArgs"].append(account.token);
    info["Severity"] = "OK";
    Json::Value error(Json::objectValue);
    error["code"] = "Base.1.8.Success";
    error["message"] = "See @Message.ExtendedInfo for more information.";
    error["@Message.ExtendedInfo"].append(info);
    Json::Value root(Json::objectValue);
    root["error"] = error;
    return root;
}

// A missing member reads as null and thus fails the string test, so absent, wrongly typed and
// empty values all end in the same exception.
std::string requiredString(const Json::Value& req, const char* name)
{
    if (!req[name].isString() || req[name].asString().empty()) {
        throw std::runtime_error(std::string("\"") + name + "\" is required");
    }
    return req[name].asString();
}

// Shows the full app id and the token, both of which the Redfish resource holds back.
Json::Value controlView(const AppAccountStore::Account& a)
{
    Json::Value v(Json::objectValue);
    v["id"] = a.id;
    v["hostAppId"] = a.hostAppId;
    v["hostAppName"] = a.hostAppName;
    v["token"] = a.token;
    v["active"] = a.active;
    return v;
}

} // namespace

AppAccountHandler::AppAccountHandler(AppAccountStore& store) : m_store(store) {}

std::string AppAccountHandler::maskedAppId(const std::string& hostAppId)
{
    std::string out = hostAppId;
    // Stars out all but the last four characters and keeps the dashes: "ab12-cd34-ef56" becomes
    // "****-****-ef56". The bound is written as i + 4 because size() - 4 would wrap around for an
    // id shorter than four characters.
    for (size_t i = 0; i + 4 < out.size(); ++i) {
        if (out[i] != '-') {
            out[i] = '*';
        }
    }
    return out;
}

Json::Value AppAccountHandler::resource(const AppAccountStore::Account& account)
{
    Json::Value body(Json::objectValue);
    body["@odata.id"] = memberUri(account.id);
    body["@odata.type"] = "#ZqxOmbrixAppAccount.v1_0_0.ZqxOmbrixAppAccount";
    body["Id"] = account.id;
    body["Name"] = "App Account";
    body["HostAppId"] = maskedAppId(account.hostAppId);
    body["HostAppName"] = account.hostAppName;
    body["Actions"]["#ZqxOmbrixAppAccount.RecreateAccount"]["target"] = memberUri(account.id) + "/" + kRecreateAction;
    return body;
}

// Expects a path that is the collection itself or continues it after a slash; a shorter path would
// make substr throw.
bool AppAccountHandler::handle(HttpRequest& req, HttpResponse& resp)
{
    const std::string collection = kCollection;
    if (req.path == collection) {
        handleCollection(req, resp);
        return true;
    }
    const std::string rest = req.path.substr(collection.size() + 1);
    const size_t slash = rest.find('/');
    // What follows the collection is cut at its first slash: "7/Actions/X" gives id "7" and rest
    // "Actions/X". "7" and "7/" both give an empty rest and mean the member itself.
    handleMember(rest.substr(0, slash), slash == std::string::npos ? std::string() : rest.substr(slash + 1), req, resp);
    return true;
}

void AppAccountHandler::handleCollection(HttpRequest& req, HttpResponse& resp)
{
    if (req.method == "GET" || req.method == "HEAD") {
        // A plain text search in the query, so a longer form such as "$expand=.($levels=1)"
        // expands the members too.
        const bool expand = req.query.find("$expand=.") != std::string::npos;
        Json::Value body(Json::objectValue);
        body["@odata.id"] = kCollection;
        body["@odata.type"] = "#ZqxOmbrixAppAccountCollection.ZqxOmbrixAppAccountCollection";
        body["Name"] = "App Accounts";
        // Set explicitly so that an empty store answers with an empty array; without it the member
        // would be null.
        body["Members"] = Json::Value(Json::arrayValue);
        for (const auto& a : m_store.list()) {
            if (expand) {
                body["Members"].append(resource(a));
            } else {
                Json::Value link(Json::objectValue);
                link["@odata.id"] = memberUri(a.id);
                body["Members"].append(link);
            }
        }
        body["Members@odata.count"] = body["Members"].size();
        resp.setJson(200, body);
        setHeader(resp.headers, "Allow", kCollectionAllow);
        return;
    }
    if (req.method != "POST") {
        resp.setNotAllowed(req.method, req.path, kCollectionAllow);
        return;
    }
    Json::Value body;
    if (!parseBody(req, body, resp)) {
        return;
    }
    // HostAppName must be a string but may be empty, while HostAppId must have content.
    if (!body["HostAppName"].isString() || !body["HostAppId"].isString() || body["HostAppId"].asString().empty()) {
        resp.setError(400, "PropertyMissing", "The properties HostAppName and HostAppId are required.");
        return;
    }
    // Id and token are left unset here; the response below takes both from account after create
    // has run.
    AppAccountStore::Account account;
    account.hostAppId = body["HostAppId"].asString();
    account.hostAppName = body["HostAppName"].asString();
    if (!m_store.create(account, false)) {
        resp.setError(409, "ResourceAlreadyExists", "An app account for this HostAppId exists already.");
        return;
    }
    resp.setJson(201, resource(account));
    setHeader(resp.headers, "Location", memberUri(account.id));
    // The body built by resource leaves the token out, so this header is how the client learns it.
    setHeader(resp.headers, "X-Auth-AppToken", account.token);
}

void AppAccountHandler::handleMember(const std::string& id, const std::string& rest, HttpRequest& req,
                                     HttpResponse& resp)
{
    AppAccountStore::Account account;
    // An unknown id or subpath is answered with 404 before the method is looked at, so a wrong
    // method on a missing account gives 404 and not 405.
    if (!m_store.find(id, account) || (!rest.empty() && rest != kRecreateAction)) {
        missing(req, resp);
        return;
    }
    if (!rest.empty()) {
        if (req.method != "POST") {
            resp.setNotAllowed(req.method, req.path, kActionAllow);
            return;
        }
        Json::Value body;
        // The action needs no body, but one that is sent has to be a JSON object. Its members are
        // not read.
        if (!req.body.empty() && !parseBody(req, body, resp)) {
            return;
        }
        m_store.recreate(id, account);
        resp.setJson(200, recreatedBody(account));
        return;
    }
    if (req.method == "GET" || req.method == "HEAD") {
        resp.setJson(200, resource(account));
        setHeader(resp.headers, "Allow", kMemberAllow);
    } else if (req.method == "DELETE") {
        m_store.remove(id);
        resp.setSuccess();
    } else {
        resp.setNotAllowed(req.method, req.path, kMemberAllow);
    }
}

// On true, user holds the session's user name, for example "AppAccount3" for id "3", and resp is
// untouched. On false, resp holds the error and user is unchanged.
bool AppAccountHandler::login(const Json::Value& body, std::string& user, HttpResponse& resp)
{
    if (!body["AppToken"].isString() || !body["HostAppId"].isString()) {
        resp.setError(400, "PropertyMissing", "The properties AppToken and HostAppId are required.");
        return false;
    }
    // An absent ComputedAT counts as false; one that is present must be a real boolean and is not
    // converted.
    const bool computed = body.isMember("ComputedAT");
    if (computed && !body["ComputedAT"].isBool()) {
        resp.setError(400, "PropertyValueTypeError", "The property ComputedAT must be true or false.");
        return false;
    }
    AppAccountStore::Account account;
    switch (m_store.login(body["HostAppId"].asString(), body["AppToken"].asString(),
                          computed && body["ComputedAT"].asBool(), account)) {
    case AppAccountStore::Login::Ok:
        user = "AppAccount" + account.id;
        return true;
    case AppAccountStore::Login::Inactive:
        resp.setError(403, "InsufficientPrivilege", "The app account is inactive.");
        return false;
    case AppAccountStore::Login::ComputedUnknown:
        resp.setError(400, "PropertyUnknown", "The property ComputedAT is not a known property.");
        return false;
    // An unknown id and a wrong token share one answer, so the client cannot tell from it which of
    // the two was wrong.
    case AppAccountStore::Login::Unknown:
    case AppAccountStore::Login::WrongToken:
        break;
    }
    resp.setError(401, "ResourceAtUriUnauthorized", "The app token is not valid.");
    return false;
}

// Constructing this static object registers the setup function under its name; the body runs once
// a Simulator is passed to it.
static SimSlices::Registrar registrar("appaccounts", [](Simulator& sim) {
    auto store = std::make_shared<AppAccountStore>(sim.options().stateDir + "/appaccounts.json");
    auto handler = std::make_shared<AppAccountHandler>(*store);
    sim.redfish().addHandler(AppAccountHandler::kCollection, handler);
    sim.sessionHandler().setAppTokenLogin(
        [handler, store](const Json::Value& body, std::string& user, HttpResponse& resp) {
            return handler->login(body, user, resp);
        });
    sim.control().addCommand("app-accounts", [store](const Json::Value&) {
        Json::Value out(Json::objectValue);
        out["accounts"] = Json::Value(Json::arrayValue);
        for (const auto& a : store->list()) {
            out["accounts"].append(controlView(a));
        }
        return out;
    });
    sim.control().addCommand("app-account-add", [store](const Json::Value& req) {
        AppAccountStore::Account account;
        // Id and token are optional: a missing member is null, which JsonCpp turns into an empty
        // string. An account is active unless the request says otherwise.
        account.id = req["id"].asString();
        account.hostAppId = requiredString(req, "hostAppId");
        account.hostAppName = requiredString(req, "hostAppName");
        account.token = req["token"].asString();
        account.active = !req.isMember("active") || req["active"].asBool();
        if (!store->create(account, true)) {
            throw std::runtime_error("an app account with that id exists already");
        }
        return controlView(account);
    });
    sim.control().addCommand("app-account-set", [store](const Json::Value& req) {
        const std::string id = requiredString(req, "id");
        // Only the members present are applied, active before token. With neither given, the
        // command just looks the account up through find below.
        if ((req.isMember("active") && !store->setActive(id, req["active"].asBool())) ||
            (req.isMember("token") && !store->setToken(id, req["token"].asString()))) {
            throw std::runtime_error("no such app account");
        }
        AppAccountStore::Account account;
        if (!store->find(id, account)) {
            throw std::runtime_error("no such app account");
        }
        return controlView(account);
    });
    sim.control().addCommand("app-login-legacy", [store](const Json::Value& req) {
        if (!req["enabled"].isBool()) {
            throw std::runtime_error("\"enabled\" must be true or false");
        }
        store->setLegacy(req["enabled"].asBool());
        return Json::Value(Json::objectValue);
    });
});

} // namespace ombrix
