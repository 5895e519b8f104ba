// The host channel is not part of this build yet: no local transport, and the
// channel's security counts as on.
#include "channelroad.h"

#include "redfish/transport.h"

namespace redfish {

std::unique_ptr<Transport> MakeLocalTransport(Client*, TUNL::Channel*)
{
    return nullptr;
}

bool ChannelSecurityDisabled()
{
    return false;
}

} // namespace redfish
