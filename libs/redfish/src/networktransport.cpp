#include "redfish/networktransport.h"

#include "redfish/client.h"
#include "redfishtext.h"
#include "zqdebuglog.h"
#include "zqrc.h"

#include <cctype>

namespace redfish {

namespace {

const char kCertificateLogin[] = "/html/login_cert.html";

// The session id at the end of a location in small letters (the part from its
// last "/", or from the one before a final "/").
void lowerCaseSessionId(zqsrv::String& location)
{
    uint32_t slash = location.ReverseFind('/');
    if (slash == zqsrv::String::npos || slash == 0) {
        return;
    }
    if (slash + 1 == location.Length()) {
        slash = location.ReverseFind('/', slash - 1);
        if (slash == zqsrv::String::npos) {
            return;
        }
    }
    char* text = location.Data();
    for (uint32_t i = slash; i < location.Length(); ++i) {
        text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    }
}

} // namespace

NetworkTransport::NetworkTransport(Client* client, const zqsrv::URL& url) : Transport(client)
{
    if (m_http.Connect(url) != 0) {
        const zqsrv::String shown = text::MaskUriCredentials(url.ToString());
        zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, "redfish::NetworkTransport: Invalid server: %s\n", shown.Text());
    }
}

bool NetworkTransport::IsConnected()
{
    return m_http.GetLastResult() == 0;
}

int NetworkTransport::Login()
{
    return credentials.type == zqsrv::CREDENTIAL_CERTIFICATE_CONTEXT ? CertificateLogin() : Transport::Login();
}

int NetworkTransport::CertificateLogin()
{
    // The certificate is presented in a handshake, so a connection kept alive
    // from before the login would carry none: start a new one.
    m_http.Close();
    m_http.UseCredentials(&credentials);
    zqsrv::HttpResponse response;
    pClient->Transaction("GET", kCertificateLogin, nullptr, nullptr, 0, response);
    const int rc = TakeLoginResponse(response);
    zqsrv::Credentials none;
    zqsrv::ZeroCredentials(&none);
    none.type = zqsrv::CREDENTIAL_NONE;
    m_http.UseCredentials(&none);
    lowerCaseSessionId(sessionLocation());
    if (rc != 0) {
        zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, "redfish::Transport::Login: Login failed\n");
    }
    return rc;
}

int NetworkTransport::SendRequest(zqsrv::HttpRequest& request, zqsrv::HttpResponse& response)
{
    const zqsrv::String& token = sessionAuthToken();
    if (!token.IsEmpty()) {
        zqsrv::SetHttpHeader(request.headers, "X-Auth-Token", token.Text(), true);
    }
    int rc = m_http.SendRequest(request);
    if (rc == 0) {
        rc = m_http.ReceiveResponse(response);
    }
    response.result = rc;
    return rc;
}

int NetworkTransport::SendRequestStreamed(zqsrv::HttpRequest& request, zqsrv::HttpResponse& response,
                                          const zqsrv::HttpBodySink& sink, int64_t exchangeMs)
{
    const zqsrv::String& token = sessionAuthToken();
    if (!token.IsEmpty()) {
        zqsrv::SetHttpHeader(request.headers, "X-Auth-Token", token.Text(), true);
    }
    zqsrv::NetTimeouts timeouts;
    timeouts.exchangeMs = exchangeMs;
    m_http.SetTimeouts(timeouts);
    int rc = m_http.SendRequest(request);
    if (rc == 0) {
        rc = m_http.ReceiveResponse(response, sink);
    }
    m_http.SetTimeouts(zqsrv::NetTimeouts());
    response.result = rc;
    return rc;
}

} // namespace redfish
