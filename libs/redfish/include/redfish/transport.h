#pragma once

#include "zqcredentials.h"
#include "zqhttp.h"
#include "zqstring.h"

namespace redfish {

class Client;

// How a Client reaches the controller. The base logs in by the type of its
// processed credential record and ends sessions; a transport adds the wire.
// A transport is owned by its client and reaches the client's session data
// only through the protected helpers below.
class Transport
{
public:
    explicit Transport(Client* client);
    virtual ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Keeps the processed form of the record (ProcessCredentials).
    virtual int UseCredentials(const zqsrv::Credentials* credentials);
    virtual int Login();
    // Ends the session: 0 without a token, -4 without a session location.
    virtual int Logout();
    virtual bool IsConnected();
    // One exchange; the base has no wire (-4).
    virtual int SendRequest(zqsrv::HttpRequest& request, zqsrv::HttpResponse& response);

    // Token and location of a successful login reply.
    void ExtractSessionInfoFromLoginResponse(const zqsrv::HttpResponse& response);

protected:
    // The result of a login reply: a status of 200 to 206 opens the session;
    // any other status (also a 2xx outside that range) fails and opens none.
    int TakeLoginResponse(zqsrv::HttpResponse& response);

    Client& client() const { return *pClient; }
    const zqsrv::Credentials& processedCredentials() const { return credentials; }
    zqsrv::String& sessionAuthToken();
    zqsrv::String& sessionLocation();
    void setOwnsSession(bool owns);
    bool securityDisabled() const;

    Client* pClient; // not owned
    zqsrv::Credentials credentials;
};

} // namespace redfish
