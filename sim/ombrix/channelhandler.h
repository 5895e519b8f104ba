#pragma once

#include "channelcontroller.h"
#include "channelfaults.h"
#include "channelsecurity.h"
#include "packethandler.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ombrix {

// The controller's side of the host channel on the device files: framing and sequence
// echo, GetStatus, GetFandrilInfo, LegacyFlash, the repository (GetOEM), ping, the
// security handshake with AES-256-GCM both ways (one counter pair per open device, error
// replies secured too), password and certificate logins, logout, the BLOB store and
// Redfish over it. Scripted faults (ChannelFaults) bend the replies.
class ChannelHandler : public PacketHandler
{
public:
    explicit ChannelHandler(std::shared_ptr<ChannelController> controller);
    ~ChannelHandler() override;

    int onOpen(int device) override;
    int onPacket(int device, const std::string& packet, const PacketReply& reply) override;
    void onClose(int device) override;
    void stop() override;

private:
    // What one open device holds: its security, its login and an open repository file.
    struct Device
    {
        std::mutex mutex;
        ChannelSecurity security;
        std::string sessionId; // 32 bytes; empty without a login
        std::string sessionStoreId;
        std::string repositoryName;
        int repositoryFd = -1;
    };
    // A plain request and what the command handlers need to know about it.
    struct Request
    {
        int device;
        std::string packet;
        uint16_t command;
        Json::Value log;
        bool emptyChunk = false;
        bool badSignature = false;
    };
    struct Delayed
    {
        std::chrono::steady_clock::time_point due;
        PacketReply reply;
        std::vector<std::string> packets;
    };

    Device& device(int number);
    void endSession(Device& dev);
    std::string dispatch(Device& dev, Request& req);
    std::string encode(Device& dev, const std::string& plain, bool corruptTag);
    void deliver(std::vector<std::string> packets, const PacketReply& reply, int delayMs);
    void runDelayed();

    // Command handlers (channelhandler_commands.cpp, channelhandler_blob.cpp).
    std::string getStatus(const Request& req);
    std::string getCertificate(Device& dev, const Request& req);
    std::string keyAgreement(Device& dev, const Request& req);
    std::string login(Device& dev, Request& req);
    std::string certificateLogin(Device& dev, Request& req);
    std::string repository(Device& dev, Request& req);
    std::string legacyFlash(const Request& req);
    std::string blob(Request& req);
    std::string listBlobs(Request& req);
    std::string redfishOverBlob(const Request& req);

    std::shared_ptr<ChannelController> m_controller;
    std::mutex m_devicesMutex;
    std::map<int, std::unique_ptr<Device>> m_devices;

    std::mutex m_delayMutex;
    std::condition_variable m_delayCv;
    std::vector<Delayed> m_delayed;
    std::thread m_delayThread;
    bool m_stopping = false;
};

} // namespace ombrix
