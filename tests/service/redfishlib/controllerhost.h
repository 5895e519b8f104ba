#pragma once

#include "loggedtest.h"
#include "nuvtest.h"
#include "ombrixsim.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

// A host with its management controller as the access object meets them: the esxcli
// stand-in at its fixed path answering the PCI inventory, an SMBIOS table that leads to
// the simulated controller's virtual NIC (and carries the system UUID the app-token
// cipher mixes in), the program's empty app-token file, the program's logger started
// in the root, and program time sped up. The road is chosen by what the host shows:
// the next generation's PCI ids (generation 7, virtual NIC) or an earlier one's, with
// the channel devices answering the generation and security state of the scenario.
namespace controllerhost {

class ControllerTest : public nuvtest::LoggedTest
{
protected:
    ControllerTest();
    void SetUp() override;
    void TearDown() override;

    // Generation 7 over the virtual NIC.
    nuvtest::OmbrixSim& startVnic();
    // Generation 5 or 6 over the host channel in that security state (3 Production,
    // 4 High Security, 5 FIPS, 6 CNSA); false when this machine cannot serve devices.
    bool startChannel(int generation, int securityState);
    // PCI ids of an earlier generation and a controller without channel devices: the
    // detection fails with a general failure.
    nuvtest::OmbrixSim& startUndetectable();
    nuvtest::OmbrixSim& sim() { return *m_sim; }

    // The program's application account at the controller and its token in the store.
    void addAppAccount(bool active = true);
    // A control request; answers the reply object.
    Json::Value control(const std::string& json);
    int fault(const std::string& json) { return m_sim->injectFault(json); }
    // Request-log entries since the last call.
    Json::Value newRequests();
    // How many entries of newRequests() have this method and path.
    static int count(const Json::Value& requests, const std::string& method, const std::string& path);
    size_t esxcliCalls() const;
    int loggedCount(const std::string& text) const;

private:
    // Budgets of program time (esxcli 30 s, a connection 10 s) must stay longer in real
    // time than a loaded machine needs for the work they bound.
    nuvtest::ScopedEnv m_scale{"NUV_TIME_SCALE", "50"};
    nuvtest::ScopedEnv m_ip{"ZQX_VNIC_SERVICE_IP", nullptr};
    std::unique_ptr<nuvtest::OmbrixSim> m_sim;
    unsigned long long m_seen = 0;
};

std::string text(const Json::Value& value);

} // namespace controllerhost
