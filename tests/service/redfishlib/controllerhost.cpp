#include "controllerhost.h"

#include "apptokenfile.h"
#include "cnuvappidentity.h"
#include "detect/detect.h"
#include "jsontext.h"
#include "simhost.h"
#include "tcplistener.h"
#include "vnic/vnic.h"

#include <algorithm>

namespace controllerhost {

namespace {

std::string device(const std::string& address, const std::string& vendor, const std::string& dev,
                   const std::string& subvendor, const std::string& subdevice)
{
    return address + " " + vendor + " " + dev + " " + subvendor + " " + subdevice + " Management controller\n";
}

// "hardware pci list" of a host whose controller is of the next generation or an earlier one.
std::string pciDevices(bool next)
{
    // Ids found in both generations' sets fill the vendor, device and subvendor columns, so they
    // say nothing about the generation. The first id found in the chosen set alone becomes the
    // subsystem id and is what tells the two apart. At least four shared ids are needed, because
    // at(3) throws otherwise.
    const std::vector<std::string> nextIds = NextGenerationPciIds();
    const std::vector<std::string> earlierIds = EarlierGenerationPciIds();
    const auto in = [](const std::vector<std::string>& set, const std::string& id) {
        return std::find(set.begin(), set.end(), id) != set.end();
    };
    std::vector<std::string> shared;
    std::string subsystem;
    for (const std::string& id : next ? nextIds : earlierIds) {
        if (in(next ? earlierIds : nextIds, id)) {
            shared.push_back(id);
        } else if (subsystem.empty()) {
            subsystem = id;
        }
    }
    return device("0000:01:00.0", shared.at(0), shared.at(2), shared.at(1), subsystem) +
           device("0000:01:00.1", shared.at(0), shared.at(3), shared.at(0), subsystem);
}

} // namespace

std::string text(const Json::Value& value)
{
    return value.asString();
}

ControllerTest::ControllerTest() = default;

void ControllerTest::SetUp()
{
    nuvtest::makeDirs(nuvtest::path("/opt/nuv/tmp"));
    nuvtest::LoggedTest::SetUp();
    // The VNIC state and service address belong to the process, not to the fixture, so they are
    // set before each test and reset again in TearDown.
    VNIC::ResetState();
    VNIC::SetDefaultServiceAddress(nuvtest::uniqueLoopbackAddress().c_str());
    nuvtest::sim::installTool("esxcli", "/bin/esxcli");
    nuvtest::AppTokenFile::createEmpty();
}

void ControllerTest::TearDown()
{
    m_sim.reset();
    VNIC::ResetState();
    VNIC::SetDefaultServiceAddress("127.0.0.1");
    nuvtest::LoggedTest::TearDown();
}

nuvtest::OmbrixSim& ControllerTest::startVnic()
{
    nuvtest::sim::setState("esxcli", "pci_devices", pciDevices(true));
    m_sim = std::make_unique<nuvtest::OmbrixSim>();
    m_sim->installCaFile();
    // The port is known once the simulator exists, so the SMBIOS record has to be written after
    // it.
    nuvtest::AppTokenFile::writeSmbios("127.0.0.1", m_sim->port());
    return *m_sim;
}

bool ControllerTest::startChannel(int generation, int securityState)
{
    // Returns before anything is changed, so m_sim is still null after false and the caller must
    // skip the test.
    if (!nuvtest::OmbrixSim::hasDeviceSupport()) {
        return false;
    }
    nuvtest::sim::setState("esxcli", "pci_devices", pciDevices(false));
    nuvtest::OmbrixSim::Options o;
    o.devices = 2;
    o.args = {"--device-handler", "channel", "--prodgen", "Ombrix" + std::to_string(generation)};
    m_sim = std::make_unique<nuvtest::OmbrixSim>(o);
    m_sim->installCaFile();
    nuvtest::AppTokenFile::writeSmbios("127.0.0.1", m_sim->port());
    // The scenario is sent to the running simulator. Generation 5 in state 3 ends the request with
    // "generation":5,"securityState":3}.
    control(R"({"cmd":"channel-scenario","generation":)" + std::to_string(generation) + R"(,"securityState":)" +
            std::to_string(securityState) + "}");
    return true;
}

nuvtest::OmbrixSim& ControllerTest::startUndetectable()
{
    nuvtest::sim::setState("esxcli", "pci_devices", pciDevices(false));
    m_sim = std::make_unique<nuvtest::OmbrixSim>();
    nuvtest::AppTokenFile::writeSmbios("127.0.0.1", m_sim->port());
    return *m_sim;
}

void ControllerTest::addAppAccount(bool active)
{
    // The same id and token go to the controller and to the local store. With active false the
    // store still offers the token, but the controller holds the account as inactive.
    const std::string id = CNuvAppIdentity::appId();
    control(R"({"cmd":"app-account-add","hostAppId":")" + id + R"(","hostAppName":")" + CNuvAppIdentity::appName() +
            R"(","token":")" + nuvtest::AppTokenFile::kSeedToken + R"(","active":)" + (active ? "true" : "false") +
            "}");
    nuvtest::AppTokenFile::writeRecord({{id, nuvtest::AppTokenFile::kSeedToken}}, CNuvAppIdentity::secret());
}

Json::Value ControllerTest::control(const std::string& json)
{
    return nuvtest::parseJson(m_sim->control(json));
}

Json::Value ControllerTest::newRequests()
{
    // m_seen is the sequence number of the last entry handed out. After entries 1 to 3 it is 3,
    // and the next call asks from there. An empty reply leaves it as it was.
    const Json::Value all = nuvtest::parseJson(m_sim->requestLog(m_seen));
    if (!all.empty()) {
        m_seen = all[all.size() - 1]["seq"].asUInt64();
    }
    return all;
}

int ControllerTest::count(const Json::Value& requests, const std::string& method, const std::string& path)
{
    int n = 0;
    for (const Json::Value& entry : requests) {
        n += entry["method"].asString() == method && entry["path"].asString() == path ? 1 : 0;
    }
    return n;
}

size_t ControllerTest::esxcliCalls() const
{
    // A missing call log counts as no calls.
    return nuvtest::exists(nuvtest::root() + "/sim/log/esxcli.calls") ? nuvtest::sim::calls("esxcli").size() : 0;
}

int ControllerTest::loggedCount(const std::string& needle) const
{
    const std::string all = logText();
    int n = 0;
    // Continues behind each match, so overlapping matches count once: "aa" is found twice in
    // "aaaa". The needle must not be empty, or the search would not advance.
    for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + needle.size())) {
        ++n;
    }
    return n;
}

} // namespace controllerhost
