// The controller's external providers: "/redfish/v1/Providers" is a collection that is
// there from the start (a test may still seed or fault it). Members, their posts, reads
// and deletion are the resource tree's.
#include "simulator.h"
#include "urihandler.h"

#include <memory>

namespace ombrix {

namespace {

const char kProviders[] = "/redfish/v1/Providers";

class ProvidersHandler : public UriHandler
{
public:
    explicit ProvidersHandler(ResourceTree& tree) : m_tree(tree) {}

    bool handle(HttpRequest& req, HttpResponse& /*resp*/) override
    {
        if (req.path == kProviders && !m_tree.exists(kProviders)) {
            Json::Value collection(Json::objectValue);
            collection["@odata.id"] = std::string(kProviders) + "/";
            collection["Name"] = "External Providers";
            collection["Members"] = Json::Value(Json::arrayValue);
            m_tree.seed(kProviders, collection);
        }
        return false;
    }

private:
    ResourceTree& m_tree;
};

} // namespace

static SimSlices::Registrar registrar("providers", [](Simulator& sim) {
    sim.redfish().addHandler(kProviders, std::make_shared<ProvidersHandler>(sim.tree()));
});

} // namespace ombrix
