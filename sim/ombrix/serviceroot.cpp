// The service root's controller generation ("Oem"."Zqx"."Moniker"."PRODGEN"), which
// a scenario sets at start (--prodgen) or later with the "prodgen" command (a null value
// removes the member), and the managers that manage the server from outside: one
// "Oem"."Zqx"."Manager" entry with an "ExternalManager" text each ("external-managers";
// an empty list removes the member).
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
    sim.control().addCommand("external-managers", [&sim](const Json::Value& req) {
        const Json::Value& names = req["names"];
        if (!names.isArray()) {
            throw std::runtime_error("\"names\" must be a list of texts");
        }
        Json::Value managers(Json::arrayValue);
        for (const Json::Value& name : names) {
            if (!name.isString()) {
                throw std::runtime_error("\"names\" must be a list of texts");
            }
            Json::Value entry(Json::objectValue);
            entry["ExternalManager"] = name;
            managers.append(entry);
        }
        Json::Value patch(Json::objectValue);
        patch["Oem"]["Zqx"]["Manager"] = managers.empty() ? Json::Value(Json::nullValue) : managers;
        ResourceTree::Snapshot snap;
        if (sim.tree().patch("/redfish/v1", patch, std::string(), snap) != ResourceTree::Result::Ok) {
            throw std::runtime_error("no service root");
        }
        return Json::Value(Json::objectValue);
    });
});

} // namespace ombrix
