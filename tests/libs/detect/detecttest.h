#pragma once

#include "detect/detect.h"
#include "nuvtest.h"
#include "ombrixsim.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// A host as the detection sees it: the esxcli stand-in at "/bin/esxcli" below the case's
// root, an SMBIOS file that leads to the simulated controller (when one runs), nothing
// on the default virtual-NIC address, and program time sped up 100 times.
namespace detecttest {

constexpr const char* kAppId = "51e7a7c2-ad22-6a05-d5ee-c0fe7cf181b0";

// The build's id sets split into the ids both share (vendors and devices) and the
// subsystem ids of each.
struct PciIdParts
{
    std::vector<std::string> shared;
    std::vector<std::string> nextOnly;
    std::vector<std::string> earlierOnly;
};
PciIdParts pciIdParts();

// "hardware pci list" devices of a host of that kind: "next", "earlier" (a generation
// of five or six), "none"; upper-case hex digits when asked.
std::string pciDevices(const std::string& kind, bool upperCase = false);

class DetectTest : public ::testing::Test
{
protected:
    DetectTest();
    void SetUp() override;
    void TearDown() override;

    void seedPci(const std::string& kind, bool upperCase = false);
    // The controller with channel devices and its channel handler; the SMBIOS file leads to it.
    nuvtest::OmbrixSim& startSim(const std::vector<std::string>& args = {}, int devices = 2);
    nuvtest::OmbrixSim& sim() { return *m_sim; }
    bool simRunning() const { return m_sim != nullptr; }
    void channelScenario(const std::string& members);
    // esxcli calls, Redfish requests and channel packets the controller received.
    size_t esxcliCalls() const;
    size_t redfishRequests();
    size_t channelPackets();
    // The library's debug trace (the detection's log lines).
    std::string trace() const;

private:
    // Budgets of program time (esxcli 30 s, a connection 10 s) must stay longer in real
    // time than a loaded machine needs for the work they bound.
    nuvtest::ScopedEnv m_scale{"NUV_TIME_SCALE", "50"};
    nuvtest::ScopedEnv m_ip{"ZQX_VNIC_SERVICE_IP", nullptr};
    std::unique_ptr<nuvtest::OmbrixSim> m_sim;
};

} // namespace detecttest
