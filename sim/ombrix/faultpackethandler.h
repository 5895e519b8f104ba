#pragma once

#include "packethandler.h"

#include <json/json.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ombrix {

// Wraps the device handler with faults a test scripts per device (or for all devices):
// "busy" fails writes with EBUSY, "eacces" refuses opens with EACCES, "silent" takes
// packets without ever answering; each for the next "count" events or until cleared.
class FaultPacketHandler : public PacketHandler
{
public:
    enum class Kind { None, Busy, Access, Silent };

    explicit FaultPacketHandler(std::unique_ptr<PacketHandler> inner = nullptr);

    // Before the devices serve: the handler that sees what no fault takes.
    void setInner(std::unique_ptr<PacketHandler> inner) { m_inner = std::move(inner); }

    // device -1 sets the fault of every device; count -1 keeps it until cleared.
    void setFault(int device, Kind kind, int count);
    void clear();
    Json::Value describe() const;
    static bool parseKind(const std::string& text, Kind& out);

    int onOpen(int device) override;
    int onPacket(int device, const std::string& packet, const PacketReply& reply) override;
    void onClose(int device) override;
    void stop() override;

private:
    struct Rule
    {
        Kind kind = Kind::None;
        int remaining = -1;
    };
    // Consumes one use of the device's rule (or the rule for all) when it is of that kind.
    bool consume(int device, Kind kind);

    std::unique_ptr<PacketHandler> m_inner;
    mutable std::mutex m_mutex;
    std::map<int, Rule> m_rules; // -1: every device
};

} // namespace ombrix
