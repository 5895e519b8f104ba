#pragma once

#include <memory>

namespace TUNL {
class Channel;
}

namespace redfish {

class Client;
class Transport;

// The road over the host channel, as the client needs it: the local transport
// (over the caller's channel, or an own one for null) and whether the channel
// library reports its security off. Null when the host channel is not part of
// this build.
std::unique_ptr<Transport> MakeLocalTransport(Client* client, TUNL::Channel* channel);
bool ChannelSecurityDisabled();

} // namespace redfish
