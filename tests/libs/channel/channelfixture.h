#pragma once

#include "ombrixsim.h"

#include "nuvtest.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The channel library against the simulated controller: device files served through
// FUSE by ombrix-sim with its channel handler, the simulator's CA trusted where the
// library looks for it, program time sped up, and the library's operational messages
// collected.
namespace channeltest {

// The simulator's waits and the library's follow this divisor.
constexpr const char* kTimeScale = "20";

Json::Value parseJson(const std::string& text);

// Starts and stops the library for a scope.
struct Library
{
    Library();
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
};

// A request packet: header (Size = length) and zeros.
std::vector<uint8_t> packet(uint16_t command, size_t length);

// A client certificate (P-384) and its key as PEM, issued by the CA in the files, or by
// a CA of its own that nobody trusts when caCertFile is empty.
struct ClientCert
{
    std::string certPem;
    std::string keyPem;
};
ClientCert makeClientCert(const std::string& caCertFile, const std::string& caKeyFile, const std::string& commonName);

class ChannelTest : public ::testing::Test
{
protected:
    ChannelTest();
    ~ChannelTest() override;
    void SetUp() override;

    // Starts ombrix-sim with k devices and the channel handler; the CA goes to
    // /etc/ombrix-ca.pem below the root. A previous state directory may be reused.
    nuvtest::OmbrixSim& startSim(int devices = 2, const std::vector<std::string>& extra = {},
                                 const std::string& stateDir = std::string());
    nuvtest::OmbrixSim& sim() { return *m_sim; }
    // Kills the simulator as a crash would (the devices' mount dies).
    void killSim();

    // A control request; answers the reply object.
    Json::Value control(const std::string& json);
    void scenario(const std::string& members);
    void fault(const std::string& members);
    void certificate(const std::string& kind);
    // The packets the controller received since the last call.
    Json::Value packets();
    // The entries of packets() with this command.
    std::vector<Json::Value> packetsOf(const Json::Value& all, int command) const;

    // Messages of the library (level, text) since the start of the case.
    std::vector<std::pair<int, std::string>> messages() const;
    bool hasMessage(int level, const std::string& part) const;
    // The library's debug trace, enabled for every case.
    std::string debugLog() const;

private:
    nuvtest::ScopedEnv m_scale{"NUV_TIME_SCALE", kTimeScale};
    std::unique_ptr<nuvtest::OmbrixSim> m_sim;
    uint64_t m_logSeen = 0;
    mutable std::mutex m_messagesMutex;
    std::vector<std::pair<int, std::string>> m_messages;
};

} // namespace channeltest
