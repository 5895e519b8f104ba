#pragma once

#include "faultset.h"
#include "redfishservice.h"
#include "requestlog.h"

#include <string>

namespace ombrix {

// Redfish over the BLOB store: the HTTP request text the host hands over is answered by
// the same service (resource tree, sessions) that HTTPS serves, and the reply goes back
// as HTTP text. The faults of the control interface apply as on HTTPS with their
// status, body, headers and count; what belongs to a connection (delay, close, reset,
// framing, keep-alive) has no meaning here and is left out.
class BlobRedfish
{
public:
    // Borrows all three; they outlive this object.
    BlobRedfish(RedfishService& service, RequestLog& log, FaultSet& faults)
        : m_service(service), m_log(log), m_faults(faults)
    {
    }

    // productionHost: the channel's controller is in production mode (security state 3).
    std::string handle(const std::string& requestText, bool productionHost = false);

private:
    RedfishService& m_service;
    RequestLog& m_log;
    FaultSet& m_faults;
};

} // namespace ombrix
