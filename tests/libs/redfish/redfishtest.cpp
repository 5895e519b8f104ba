/*
 * Gives the Redfish cases their simulated controller and the means to see what reached it. The
 * setup writes an SMBIOS record that leads the discovery to the simulator, so a client opened on
 * "vnic:" ends up there. The request log is read in slices, each starting after the last entry
 * seen, and the header helpers look into single entries of it.
 */
#include "redfishtest.h"

#include <sstream>
#include <strings.h>

namespace redfishtest {

std::string text(const zqsrv::String& s)
{
    return s.ToStdString();
}

// An absent header and one with no value give the same result here; hasLoggedHeader tells them
// apart.
std::string loggedHeader(const Json::Value& entry, const std::string& name)
{
    const Json::Value& h = entry["headers"];
    for (const auto& key : h.getMemberNames()) {
        if (::strcasecmp(key.c_str(), name.c_str()) == 0) {
            return h[key].asString();
        }
    }
    return std::string();
}

bool hasLoggedHeader(const Json::Value& entry, const std::string& name)
{
    for (const auto& key : entry["headers"].getMemberNames()) {
        if (::strcasecmp(key.c_str(), name.c_str()) == 0) {
            return true;
        }
    }
    return false;
}

HeaderList::HeaderList(std::initializer_list<std::pair<const char*, const char*>> pairs)
{
    for (const auto& p : pairs) {
        zqsrv::AddHttpHeader(m_list, p.first, p.second);
    }
}

} // namespace redfishtest

RedfishTest::RedfishTest(const nuvtest::OmbrixSim::Options& options) : sim(options) {}

void RedfishTest::SetUp()
{
    VNIC::ResetState();
    VNIC::SetDefaultServiceAddress(nuvtest::uniqueLoopbackAddress().c_str());
    // Both overrides stay in force through TearDown and end with the fixture object.
    m_scale.reset(new nuvtest::ScopedEnv("NUV_TIME_SCALE", "100"));
    m_ip.reset(new nuvtest::ScopedEnv(VNIC::kEnvServiceIp, nullptr));
    sim.installCaFile();
    nuvtest::SmbiosFile().addVnic("127.0.0.1", sim.port()).write();
}

void RedfishTest::TearDown()
{
    VNIC::ResetState();
    VNIC::SetDefaultServiceAddress("127.0.0.1");
}

Json::Value RedfishTest::newRequests()
{
    Json::Value all;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(sim.requestLog(m_seen));
    // On a bad log m_seen stays where it was, so the next call asks for the same entries again.
    if (!Json::parseFromStream(builder, in, &all, &errors) || !all.isArray()) {
        ADD_FAILURE() << "request log: " << errors;
        return Json::Value(Json::arrayValue);
    }
    if (!all.empty()) {
        m_seen = all[all.size() - 1]["seq"].asUInt64();
    }
    return all;
}

// Failures are only recorded, and the client is returned even if it is not logged in.
std::unique_ptr<redfish::Client> RedfishTest::loggedInClient()
{
    std::unique_ptr<redfish::Client> client(new redfish::Client("vnic:"));
    EXPECT_EQ(client->GetLastError(), 0);
    EXPECT_EQ(client->Login(sim.userName().c_str(), sim.password().c_str()), 0);
    return client;
}
