#pragma once

#include "nuvtest.h"
#include "ombrixsim.h"
#include "redfish/client.h"
#include "smbiosfile.h"
#include "tcplistener.h"
#include "vnic/vnic.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace redfishtest {

std::string text(const zqsrv::String& s);
// The first value of a header in a request-log entry (names compared without case).
std::string loggedHeader(const Json::Value& entry, const std::string& name);
bool hasLoggedHeader(const Json::Value& entry, const std::string& name);
// A header list of name and value pairs, freed with its pairs.
class HeaderList
{
public:
    HeaderList(std::initializer_list<std::pair<const char*, const char*>> pairs);
    ~HeaderList() { zqsrv::FreeHttpHeaders(m_list); }
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    const zqsrv::Buffer* get() const { return &m_list; }

private:
    zqsrv::Buffer m_list;
};

} // namespace redfishtest

// A simulated controller found the way a host finds its own: through the SMBIOS
// record of the virtual NIC, which carries 127.0.0.1 and the simulator's port. The
// default address is a loopback address of the case's own, and the discovery's
// pauses are sped up.
class RedfishTest : public ::testing::Test
{
protected:
    explicit RedfishTest(const nuvtest::OmbrixSim::Options& options = nuvtest::OmbrixSim::Options());

    void SetUp() override;
    void TearDown() override;

    // The request-log entries since the last call (or the start).
    Json::Value newRequests();
    // A client on "vnic:" that is logged in as the simulator's account.
    std::unique_ptr<redfish::Client> loggedInClient();

    nuvtest::OmbrixSim sim;

private:
    std::unique_ptr<nuvtest::ScopedEnv> m_scale;
    std::unique_ptr<nuvtest::ScopedEnv> m_ip;
    unsigned long long m_seen = 0;
};
