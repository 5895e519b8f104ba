/*
 * Answers requests for moved URIs with 308, which has the client repeat the same method and body
 * at the new place. The control command "redirect" fills the map and registers one shared instance
 * for each moved URI, while requests read the map under the same lock.
 */
#include "redirects.h"

#include "simulator.h"

#include <stdexcept>

namespace ombrix {

void Redirects::add(const std::string& from, const std::string& to, bool absolute)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_targets[from] = Target{to, absolute};
}

bool Redirects::handle(HttpRequest& req, HttpResponse& resp)
{
    Target target;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_targets.find(req.path);
        if (it == m_targets.end()) {
            // The map is searched for the exact path; false for a URI below a moved one sends it
            // to the resource tree.
            return false;
        }
        target = it->second;
    }
    std::string host = headerValue(req.headers, "Host");
    if (host.empty()) {
        host = "127.0.0.1";
    }
    resp.status = 308;
    setHeader(resp.headers, "Location", target.absolute ? "https://" + host + target.to : target.to);
    return true;
}

static SimSlices::Registrar registrar("redirects", [](Simulator& sim) {
    auto redirects = std::make_shared<Redirects>();
    sim.control().addCommand("redirect", [&sim, redirects](const Json::Value& req) {
        const std::string from = normalisePath(req["from"].asString());
        const std::string to = req["to"].asString();
        if (from.empty() || to.empty() || to[0] != '/' || normalisePath(to).empty()) {
            throw std::runtime_error("\"from\" and \"to\" must be acceptable paths");
        }
        // The target goes in before the handler is registered; the other way round, a request in
        // between would find no entry and be answered from the tree.
        redirects->add(from, to, req["absolute"].asBool());
        sim.redfish().addHandler(from, redirects);
        return Json::Value(Json::objectValue);
    });
});

} // namespace ombrix
