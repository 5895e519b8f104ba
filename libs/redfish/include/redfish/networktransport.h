#pragma once

#include "redfish/transport.h"
#include "zqhttp.h"
#include "zqurl.h"

namespace redfish {

// HTTPS to a host and port through the support library's HTTP client. Adds
// the certificate login ("/html/login_cert.html" with a client certificate).
class NetworkTransport : public Transport
{
public:
    // Gives the URL to the HTTP client; a URL it refuses leaves the transport
    // without a target, so that every request fails with -11.
    NetworkTransport(Client* client, const zqsrv::URL& url);

    int Login() override;
    bool IsConnected() override;
    int SendRequest(zqsrv::HttpRequest& request, zqsrv::HttpResponse& response) override;
    // One exchange whose reply body goes to sink instead of the response record, bounded
    // by exchangeMs in all instead of the client's usual bound (a large file takes long);
    // the reads and writes keep their own bounds of no progress.
    int SendRequestStreamed(zqsrv::HttpRequest& request, zqsrv::HttpResponse& response, const zqsrv::HttpBodySink& sink,
                            int64_t exchangeMs);

    zqsrv::HttpClient& Http() { return m_http; }

private:
    int CertificateLogin();

    zqsrv::HttpClient m_http;
};

} // namespace redfish
