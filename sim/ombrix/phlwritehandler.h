#pragma once

#include "healthlog.h"
#include "urihandler.h"

#include <string>

namespace ombrix {

// "/phlwrite": health-log request records posted over HTTPS by a host that holds a
// Redfish session. The "X-PHL-KEY" header must be the Base64 HMAC-SHA384 of the build's
// signing text under the host's system UUID, which the esxcli stand-in of the same root
// prints (ROOT/sim/state/esxcli/platform_uuid, or its default); a missing or wrong key
// is refused with 401. The reply is the reply record as "application/octet-stream".
class PhlWriteHandler : public UriHandler
{
public:
    static constexpr const char* kPath = "/phlwrite";

    // Borrows the health log.
    PhlWriteHandler(HealthLog& log, std::string root) : m_log(log), m_root(std::move(root)) {}

    bool handle(HttpRequest& request, HttpResponse& response) override;

    // The key the host must send for the UUID text (upper-cased first).
    static std::string expectedKey(const std::string& uuid);

private:
    std::string systemUuid() const;

    HealthLog& m_log;
    std::string m_root;
};

} // namespace ombrix
