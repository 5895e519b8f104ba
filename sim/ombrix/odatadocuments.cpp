// The two OData documents a client may read without a session: the service document
// "/redfish/v1/odata" (the service root's top-level links, read from the tree on every
// request) and the metadata document "/redfish/v1/$metadata" (fixed: the schemas of
// what a fresh simulator serves).
#include "simulator.h"
#include "urihandler.h"

#include <memory>

namespace ombrix {

namespace {

const char kServiceDocument[] = "/redfish/v1/odata";
const char kMetadata[] = "/redfish/v1/$metadata";
// Goes to setNotAllowed for a refused method and onto both successful answers, so the two name the
// same methods.
const char kAllow[] = "GET, HEAD";

// The XML declaration follows the opening parenthesis directly, because XML allows nothing before
// it, not even a line break.
const char kMetadataXml[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<edmx:Edmx xmlns:edmx="http://docs.oasis-open.org/odata/ns/edmx" Version="4.0">
  <edmx:Reference Uri="http://redfish.dmtf.org/schemas/v1/ServiceRoot_v1.xml">
    <edmx:Include Namespace="ServiceRoot"/>
    <edmx:Include Namespace="ServiceRoot.v1_5_0"/>
  </edmx:Reference>
  <edmx:Reference Uri="http://redfish.dmtf.org/schemas/v1/SessionService_v1.xml">
    <edmx:Include Namespace="SessionService"/>
    <edmx:Include Namespace="SessionService.v1_1_6"/>
  </edmx:Reference>
  <edmx:Reference Uri="http://redfish.dmtf.org/schemas/v1/Session_v1.xml">
    <edmx:Include Namespace="Session"/>
    <edmx:Include Namespace="Session.v1_3_0"/>
  </edmx:Reference>
  <edmx:Reference Uri="http://redfish.dmtf.org/schemas/v1/SessionCollection_v1.xml">
    <edmx:Include Namespace="SessionCollection"/>
  </edmx:Reference>
  <edmx:Reference Uri="http://redfish.dmtf.org/schemas/v1/Message_v1.xml">
    <edmx:Include Namespace="Message"/>
    <edmx:Include Namespace="Message.v1_1_1"/>
  </edmx:Reference>
  <edmx:DataServices>
    <Schema xmlns="http://docs.oasis-open.org/odata/ns/edm" Namespace="Service">
      <EntityContainer Name="Service" Extends="ServiceRoot.v1_5_0.ServiceContainer"/>
    </Schema>
  </edmx:DataServices>
</edmx:Edmx>
)";

// One instance serves both documents and tells them apart by the request path. It borrows the
// tree, which must outlive it, and reads it only for the service document.
class ODataHandler : public UriHandler
{
public:
    explicit ODataHandler(ResourceTree& tree) : m_tree(tree) {}

    bool handle(HttpRequest& req, HttpResponse& resp) override
    {
        // The service also passes on URIs below a registered prefix, so "/redfish/v1/odata/x"
        // arrives here and gets 404 whatever its method.
        if (req.path != kServiceDocument && req.path != kMetadata) {
            resp.setError(404, "ResourceMissingAtURI", "The resource at the URI " + req.path + " was not found.");
        } else if (req.method != "GET" && req.method != "HEAD") {
            resp.setNotAllowed(req.method, req.path, kAllow);
        } else if (req.path == kMetadata) {
            resp.status = 200;
            resp.body = kMetadataXml;
            setHeader(resp.headers, "Content-Type", "application/xml");
        } else {
            resp.setJson(200, serviceDocument());
        }
        if (resp.status == 200) {
            setHeader(resp.headers, "Allow", kAllow);
        }
        // True on every path, refusals included, so the service does not go on to the resource
        // tree for these URIs.
        return true;
    }

private:
    // Starts with the root itself, then adds an entry for each object member of the root, "Links"
    // aside, that carries a string "@odata.id". A "Providers" member linking to
    // "/redfish/v1/Providers" becomes an entry with that name and url. If the tree has no root, or
    // its body is no object, the list holds just the "Service" entry.
    Json::Value serviceDocument() const
    {
        Json::Value doc(Json::objectValue);
        doc["@odata.context"] = kMetadata;
        Json::Value& value = doc["value"] = Json::Value(Json::arrayValue);
        value.append(entry("Service", "/redfish/v1/"));
        ResourceTree::Snapshot root;
        if (m_tree.get("/redfish/v1", root) && root.body.isObject()) {
            for (const std::string& name : root.body.getMemberNames()) {
                const Json::Value& link = root.body[name];
                // isObject comes before the lookup because JsonCpp does not allow a lookup by name
                // on a string or number. A missing "@odata.id" then reads as null, which is no
                // string.
                if (name != "Links" && link.isObject() && link["@odata.id"].isString()) {
                    value.append(entry(name, link["@odata.id"].asString()));
                }
            }
        }
        return doc;
    }

    static Json::Value entry(const std::string& name, const std::string& url)
    {
        Json::Value e(Json::objectValue);
        e["name"] = name;
        e["kind"] = "Singleton";
        e["url"] = url;
        return e;
    }

    ResourceTree& m_tree;
};

} // namespace

// isOpenPath in redfishservice.cpp names the same two paths; a path changed here alone would no
// longer be among those it opens.
static SimSlices::Registrar registrar("odata", [](Simulator& sim) {
    const auto handler = std::make_shared<ODataHandler>(sim.tree());
    sim.redfish().addHandler(kServiceDocument, handler);
    sim.redfish().addHandler(kMetadata, handler);
});

} // namespace ombrix
