#include "detecttest.h"

#include "simhost.h"
#include "smbiosfile.h"
#include "tcplistener.h"
#include "vnic/vnic.h"
#include "zqdebuglog.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace detecttest {

namespace {

const char kTrace[] = "/tmp/detect.debug.log";

Json::Value parse(const std::string& text)
{
    Json::Value v;
    std::string errors;
    std::istringstream in(text);
    Json::CharReaderBuilder builder;
    // A parse failure marks the test as failed but does not stop it, so callers go on with
    // whatever value was read.
    if (!Json::parseFromStream(builder, in, &v, &errors)) {
        ADD_FAILURE() << "not JSON: " << text;
    }
    return v;
}

std::string device(const std::string& address, const std::string& vendor, const std::string& dev,
                   const std::string& subvendor, const std::string& subdevice)
{
    return address + " " + vendor + " " + dev + " " + subvendor + " " + subdevice + " Management controller\n";
}

} // namespace

PciIdParts pciIdParts()
{
    const std::vector<std::string> next = NextGenerationPciIds();
    const std::vector<std::string> earlier = EarlierGenerationPciIds();
    const auto in = [](const std::vector<std::string>& set, const std::string& id) {
        return std::find(set.begin(), set.end(), id) != set.end();
    };
    PciIdParts parts;
    for (const std::string& id : next) {
        (in(earlier, id) ? parts.shared : parts.nextOnly).push_back(id);
    }
    for (const std::string& id : earlier) {
        if (!in(next, id)) {
            parts.earlierOnly.push_back(id);
        }
    }
    return parts;
}

std::string pciDevices(const std::string& kind, bool upperCase)
{
    const PciIdParts ids = pciIdParts();
    const std::vector<std::string>& shared = ids.shared;
    // This device is listed for every kind, so "none" still gives a listing with content; empty
    // output is a separate case in the inventory test.
    std::string out = device("0000:00:00.0", "0x1234", "0x0100", "0x1234", "0x0001");
    if (kind != "none") {
        // The ids spread over two devices' blocks; the detection does not tell the fields apart.
        const std::string subsystem = kind == "next" ? ids.nextOnly.at(0) : ids.earlierOnly.at(0);
        out += device("0000:01:00.0", shared.at(0), shared.at(2), shared.at(1), subsystem);
        out += device("0000:01:00.1", shared.at(0), shared.at(3), shared.at(0), subsystem);
    }
    if (upperCase) {
        std::transform(out.begin(), out.end(), out.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    }
    return out;
}

DetectTest::DetectTest() = default;

void DetectTest::SetUp()
{
    VNIC::ResetState();
    VNIC::SetDefaultServiceAddress(nuvtest::uniqueLoopbackAddress().c_str());
    nuvtest::sim::installTool("esxcli", "/bin/esxcli");
    nuvtest::makeDirs(nuvtest::path("/tmp"));
    zqsrv::EnableDebugLog(nullptr, kTrace, nullptr);
}

void DetectTest::TearDown()
{
    zqsrv::ResetDebugLog();
    m_sim.reset();
    VNIC::ResetState();
    VNIC::SetDefaultServiceAddress("127.0.0.1");
}

void DetectTest::seedPci(const std::string& kind, bool upperCase)
{
    nuvtest::sim::setState("esxcli", "pci_devices", pciDevices(kind, upperCase));
}

nuvtest::OmbrixSim& DetectTest::startSim(const std::vector<std::string>& args, int devices)
{
    nuvtest::OmbrixSim::Options o;
    o.devices = devices;
    o.args = {"--device-handler", "channel"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    m_sim = std::make_unique<nuvtest::OmbrixSim>(o);
    m_sim->installCaFile();
    // The port is known only once the simulator has been constructed, so the SMBIOS file that
    // carries it is written last.
    nuvtest::SmbiosFile().addVnic("127.0.0.1", m_sim->port()).write();
    return *m_sim;
}

void DetectTest::channelScenario(const std::string& members)
{
    // The argument is the inside of a JSON object without its braces: "generation":9 is sent as
    // {"cmd":"channel-scenario","generation":9}.
    m_sim->control("{\"cmd\":\"channel-scenario\"," + members + "}");
}

size_t DetectTest::esxcliCalls() const
{
    // A missing call log counts as 0 calls, which lets a test assert that esxcli was not run.
    return nuvtest::exists(nuvtest::root() + "/sim/log/esxcli.calls") ? nuvtest::sim::calls("esxcli").size() : 0;
}

size_t DetectTest::redfishRequests()
{
    return parse(m_sim->requestLog()).size();
}

size_t DetectTest::channelPackets()
{
    return parse(m_sim->control(R"({"cmd":"channel-log"})"))["entries"].size();
}

std::string DetectTest::trace() const
{
    // The library is given kTrace as it stands, but the file lies below the case's root, hence the
    // mapping here.
    const std::string file = nuvtest::path(kTrace);
    return nuvtest::exists(file) ? nuvtest::readFile(file) : std::string();
}

} // namespace detecttest
