// The service root's controller generation ("Oem"."Zqx"."Moniker"."PRODGEN"), which
// a scenario sets at start (--prodgen) or later with the "prodgen" command; a null
// value removes the member.
#include "simulator.h"

#include <stdexcept>

namespace ombrix {

static SimSlices::Registrar registrar("serviceroot", [](Simulator& sim) {
    sim.control().addCommand("prodgen", [&sim](const Json::Value& req) {
        if (!req.isMember("value") || !(req["value"].isString() || req["value"].isNull())) {
            throw std::runtime_error("\"value\" must be a text or null");
        }
        Json::Value patch(Json::objectValue);
        patch["Oem"]["Zqx"]["Moniker"]["PRODGEN"] = req["value"];
        ResourceTree::Snapshot snap;
        if (sim.tree().patch("/redfish/v1", patch, std::string(), snap) != ResourceTree::Result::Ok) {
            throw std::runtime_error("no service root");
        }
        return Json::Value(Json::objectValue);
    });
});

} // namespace ombrix
