#pragma once

#include "redfishservice.h"
#include "requestlog.h"

#include <string>

namespace ombrix {

// Redfish over the BLOB store: the HTTP request text the host hands over is answered by
// the same service (resource tree, sessions) that HTTPS serves, and the reply goes back
// as HTTP text.
class BlobRedfish
{
public:
    // Borrows both; they outlive this object.
    BlobRedfish(RedfishService& service, RequestLog& log) : m_service(service), m_log(log) {}

    std::string handle(const std::string& requestText);

private:
    RedfishService& m_service;
    RequestLog& m_log;
};

} // namespace ombrix
