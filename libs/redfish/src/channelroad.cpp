#include "channelroad.h"

#include "redfish/localtransport.h"
#include "tunl.h"

namespace redfish {

std::unique_ptr<Transport> MakeLocalTransport(Client* client, TUNL::Channel* channel)
{
    return std::make_unique<LocalTransport>(client, channel);
}

bool ChannelSecurityDisabled()
{
    return TunlSecurityDisabled();
}

} // namespace redfish
