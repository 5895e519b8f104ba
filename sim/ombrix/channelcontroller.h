#pragma once

#include "blobredfish.h"
#include "blobstore.h"
#include "channelfaults.h"
#include "channelidentity.h"

#include <json/json.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace ombrix {

class Simulator;

// What GetStatus reports: the controller's type and generation, firmware version and
// date, and security state (3 production, 4 high security, 5 FIPS, 6 CNSA).
struct ChannelScenario
{
    int controllerType = 7;
    int generation = 5;
    int major = 2;
    int minor = 72;
    int year = 2022; // 0: no date
    int month = 9;
    int day = 4;
    int securityState = 3;
    std::string passString = "SIMPASS";

    // Takes the members the request names; throws std::runtime_error for bad values.
    void merge(const Json::Value& request);
    Json::Value toJson() const;
    // The 32-bit date word of the reply: the date in its upper 16 bits.
    uint32_t dateWord() const;
    // Commands other than the handshake need a login on a channel in this state.
    bool requiresLogin() const { return generation >= 5 && securityState > 3; }
};

// The controller's side of the host channel that outlives the device files: scenario,
// faults, channel certificate, BLOB store, Redfish over BLOB and the log of the packets
// received. Packet handlers of every open device share it; the control socket drives it.
class ChannelController
{
public:
    explicit ChannelController(Simulator& sim);

    // Adds the control commands (channel-*, blob-*).
    void installCommands();

    ChannelScenario scenario() const;
    ChannelFaults& faults() { return m_faults; }
    ChannelIdentity& identity() { return m_identity; }
    BlobStore& blobs() { return m_blobs; }
    BlobRedfish& redfish() { return m_redfish; }
    Simulator& simulator() { return m_sim; }
    // The component repository that GetOEM serves: "repository" in the state directory.
    std::string repositoryDirectory() const;

    // One entry of the packet log (no secrets: names and fields, never passwords).
    void logPacket(Json::Value entry);
    Json::Value packetLog(uint64_t since) const;

private:
    Simulator& m_sim;
    mutable std::mutex m_mutex;
    ChannelScenario m_scenario;
    ChannelFaults m_faults;
    ChannelIdentity m_identity;
    BlobStore m_blobs;
    BlobRedfish m_redfish;
    std::deque<Json::Value> m_log;
    uint64_t m_logSeq = 0;
};

} // namespace ombrix
