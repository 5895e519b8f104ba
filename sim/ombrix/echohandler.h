#pragma once

#include "packethandler.h"

namespace ombrix {

// Answers every packet with itself.
class EchoHandler : public PacketHandler
{
public:
    int onPacket(int device, const std::string& packet, const PacketReply& reply) override;
};

} // namespace ombrix
