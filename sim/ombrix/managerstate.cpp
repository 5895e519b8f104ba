// The manager's own state: its clock ("/redfish/v1/Managers/1/DateTime", the
// simulator's clock unless a test seeded the resource; `clock` moves it) and its security service
// ("security-service": the "SecurityState" text and the certificate-authentication
// switches; turning certificate login on or off also makes the TLS handshake ask for a
// client certificate or stop asking, as "cert-login" does).
#include "simclock.h"
#include "simulator.h"

#include <stdexcept>

namespace ombrix {

namespace {

const char kDateTime[] = "/redfish/v1/Managers/1/DateTime";
const char kSecurityService[] = "/redfish/v1/Managers/1/SecurityService";
const char kCertificateAuthentication[] = "/redfish/v1/Managers/1/SecurityService/CertificateAuthentication";

// A seeded resource is the tree's; without one the clock answers reads.
class DateTimeHandler : public UriHandler
{
public:
    explicit DateTimeHandler(ResourceTree& tree) : m_tree(tree) {}

    bool handle(HttpRequest& req, HttpResponse& resp) override
    {
        if (req.path != kDateTime || (req.method != "GET" && req.method != "HEAD") || m_tree.exists(req.path)) {
            return false;
        }
        Json::Value body(Json::objectValue);
        body["@odata.id"] = kDateTime;
        body["Id"] = "DateTime";
        body["DateTime"] = SimClock::nowText();
        body["DateTimeLocalOffset"] = "+00:00";
        resp.setJson(200, body);
        setHeader(resp.headers, "Allow", "GET, HEAD");
        return true;
    }

private:
    ResourceTree& m_tree;
};

// Merges the patch into the resource, creating it with its "@odata.id" when missing.
void mergeInto(ResourceTree& tree, const std::string& uri, const Json::Value& patch)
{
    ResourceTree::Snapshot snap;
    if (!tree.exists(uri)) {
        Json::Value body(Json::objectValue);
        body["@odata.id"] = uri;
        tree.seed(uri, body);
    }
    if (tree.patch(uri, patch, std::string(), snap) != ResourceTree::Result::Ok) {
        throw std::runtime_error("cannot change " + uri);
    }
}

void requireBool(const Json::Value& req, const char* name)
{
    if (req.isMember(name) && !req[name].isBool()) {
        throw std::runtime_error(std::string("\"") + name + "\" must be true or false");
    }
}

} // namespace

static SimSlices::Registrar registrar("managerstate", [](Simulator& sim) {
    sim.redfish().addHandler(kDateTime, std::make_shared<DateTimeHandler>(sim.tree()));
    sim.control().addCommand("clock", [](const Json::Value& req) {
        if (!req["offsetSeconds"].isIntegral()) {
            throw std::runtime_error("\"offsetSeconds\" must be a whole number");
        }
        SimClock::setOffsetSeconds(req["offsetSeconds"].asInt64());
        return Json::Value(Json::objectValue);
    });
    sim.control().addCommand("security-service", [&sim](const Json::Value& req) {
        if (req.isMember("securityState") && !(req["securityState"].isString() || req["securityState"].isNull())) {
            throw std::runtime_error("\"securityState\" must be a text or null");
        }
        requireBool(req, "certificateLogin");
        requireBool(req, "strictCac");
        Json::Value service(Json::objectValue);
        service["CertificateAuthentication"]["@odata.id"] = kCertificateAuthentication;
        if (req.isMember("securityState")) {
            service["SecurityState"] = req["securityState"];
        }
        mergeInto(sim.tree(), kSecurityService, service);
        Json::Value certificates(Json::objectValue);
        if (req.isMember("certificateLogin")) {
            certificates["CertificateLoginEnabled"] = req["certificateLogin"];
            sim.tls().setRequestClientCertificates(req["certificateLogin"].asBool());
        }
        if (req.isMember("strictCac")) {
            certificates["StrictCACModeEnabled"] = req["strictCac"];
        }
        mergeInto(sim.tree(), kCertificateAuthentication, certificates);
        return Json::Value(Json::objectValue);
    });
});

} // namespace ombrix
