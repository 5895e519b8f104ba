/*
 * Hands each packet straight back through the callback, before onPacket() returns success.
 */
#include "echohandler.h"

namespace ombrix {

int EchoHandler::onPacket(int, const std::string& packet, const PacketReply& reply)
{
    reply(packet);
    return 0;
}

} // namespace ombrix
