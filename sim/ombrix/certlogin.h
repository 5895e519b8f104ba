#pragma once

#include "sessionstore.h"
#include "urihandler.h"

namespace ombrix {

// The certificate login: a GET of "/html/login_cert.html" over a connection whose
// client certificate verified against the simulator's CA opens a session for the
// account named by the certificate's common name. The reply's "Location" names the
// session with its id in capital letters and a final "/", as a controller writes it.
class CertLoginHandler : public UriHandler
{
public:
    static const char* const kPath;

    explicit CertLoginHandler(SessionStore& sessions);

    bool isPublic(const HttpRequest&) const override { return true; }
    bool handle(HttpRequest& request, HttpResponse& response) override;

    // The common name in a one-line subject ("/O=.../CN=name"), or "".
    static std::string commonName(const std::string& subject);

private:
    SessionStore& m_sessions;
};

} // namespace ombrix
