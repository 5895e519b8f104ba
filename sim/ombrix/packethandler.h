#pragma once

#include <functional>
#include <string>

namespace ombrix {

// Sends one reply packet to the device a packet came from. It may be called at once or
// later from any thread; a reply for a device that was closed and opened again since
// is dropped, as the driver would.
using PacketReply = std::function<void(std::string packet)>;

// The controller side of the channel device files: it sees every open, packet and close.
// The channel issue's protocol plugs in here; until then the echo and scripted-fault
// handlers serve the tests.
class PacketHandler
{
public:
    virtual ~PacketHandler() = default;
    // 0 to allow the open, or a negative errno to refuse it (-EACCES, ...).
    virtual int onOpen(int /*device*/) { return 0; }
    // 0 when the write is taken, or a negative errno for the write to fail with (-EBUSY, ...).
    virtual int onPacket(int device, const std::string& packet, const PacketReply& reply) = 0;
    virtual void onClose(int /*device*/) {}
    // Before the devices stop serving: no reply may be sent once it returns.
    virtual void stop() {}
};

} // namespace ombrix
