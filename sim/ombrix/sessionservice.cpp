// The session service's limits: "SessionTimeout" of "/redfish/v1/SessionService" (seconds
// without a request before a session ends), which a client may PATCH, and the number of
// sessions open at once, which only a test sets ("session-service", with either or both).
#include "jsonutil.h"
#include "simulator.h"
#include "urihandler.h"

#include <memory>
#include <stdexcept>

namespace ombrix {

namespace {

const char kSessionService[] = "/redfish/v1/SessionService";
// The refusal texts below spell this number out, so they have to change with it. In milliseconds
// it is 86,400,000, which still fits a 32-bit int.
const int kLongestTimeout = 86400;

// Accepts 1 and 86400 but not 0, 86401, null or the text "30". The type is tested first because
// asInt() throws on a value it can't convert.
bool acceptableTimeout(const Json::Value& value)
{
    return value.isInt() && value.asInt() >= 1 && value.asInt() <= kLongestTimeout;
}

// The tree keeps the resource; a change that it took reaches the session store.
class SessionServiceHandler : public UriHandler
{
public:
    SessionServiceHandler(RedfishService& service, SessionStore& sessions) : m_service(service), m_sessions(sessions) {}

    // Takes only a PATCH whose JSON object has "SessionTimeout" and returns false for everything
    // else, malformed bodies included, which leaves the answer to the caller.
    bool handle(HttpRequest& req, HttpResponse& resp) override
    {
        Json::Value body;
        if (req.path != kSessionService || req.method != "PATCH" || !parseJson(req.body, body) || !body.isObject() ||
            !body.isMember("SessionTimeout")) {
            return false;
        }
        if (!acceptableTimeout(body["SessionTimeout"])) {
            resp.setError(400, "PropertyValueTypeError",
                          "The value of the property SessionTimeout is not a number of seconds from 1 to 86400.");
            return true;
        }
        m_service.serveTree(req, resp);
        // The store changes only after the tree has taken the patch. If a precondition fails, for
        // example, the status is not 200 and the old timeout stays in force.
        if (resp.status == 200) {
            m_sessions.setTimeoutSeconds(body["SessionTimeout"].asInt());
        }
        return true;
    }

private:
    RedfishService& m_service;
    SessionStore& m_sessions;
};

} // namespace

static SimSlices::Registrar registrar("sessionservice", [](Simulator& sim) {
    sim.redfish().addHandler(kSessionService, std::make_shared<SessionServiceHandler>(sim.redfish(), sim.sessions()));
    sim.control().addCommand("session-service", [&sim](const Json::Value& req) {
        const Json::Value& timeout = req["timeout"];
        const Json::Value& limit = req["limit"];
        // Both values are checked before either is applied, so a bad "limit" can't leave a new
        // timeout behind. isMember tells a missing "limit", which changes nothing, from a null
        // one, which lifts the limit.
        if (req.isMember("timeout") && !acceptableTimeout(timeout)) {
            throw std::runtime_error("\"timeout\" must be a number of seconds from 1 to 86400");
        }
        if (req.isMember("limit") && !(limit.isNull() || (limit.isInt() && limit.asInt() >= 0))) {
            throw std::runtime_error("\"limit\" must be a count or null");
        }
        if (req.isMember("timeout")) {
            Json::Value patch(Json::objectValue);
            patch["SessionTimeout"] = timeout;
            ResourceTree::Snapshot snap;
            // The tree goes first: without the resource the command fails here, before the store
            // or the limit has changed.
            if (sim.tree().patch(kSessionService, patch, std::string(), snap) != ResourceTree::Result::Ok) {
                throw std::runtime_error("no session service");
            }
            sim.sessions().setTimeoutSeconds(timeout.asInt());
        }
        if (req.isMember("limit")) {
            // The store reads a negative limit as none, so null becomes -1. A limit of 0 refuses
            // every login.
            sim.sessions().setLimit(limit.isNull() ? -1 : limit.asInt());
        }
        // The answer is read back from the store, so a command with neither member simply reports
        // the current values.
        Json::Value out(Json::objectValue);
        out["timeout"] = sim.sessions().timeoutSeconds();
        out["limit"] = sim.sessions().limit() < 0 ? Json::Value() : Json::Value(sim.sessions().limit());
        return out;
    });
});

} // namespace ombrix
