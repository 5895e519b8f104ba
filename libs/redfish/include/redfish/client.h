#pragma once

#include "zqbuffer.h"
#include "zqcredentials.h"
#include "zqhttp.h"
#include "zqrc.h"
#include "zqstring.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace TUNL {
class Channel;
}

class TPMLogContext;

namespace redfish {

class Transport;

// The library's Redfish session client: chooses a transport from a server
// name, creates and ends Redfish sessions, and sends single Redfish requests
// with the session token. Every operation stores its result (a ZQSRV_RC) as
// the last error and returns it. Used by one thread at a time.
//
// Server names: "vnic:" (the controller's virtual NIC, found by VNIC), "tunl:"
// or "local:" (the host channel, through the local transport), anything else
// a network URL whose scheme becomes "https".
class Client
{
public:
    Client();
    explicit Client(const char* serverName);
    // Ends a session that this client created itself.
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // 0; -4 when a transport exists; -2 for an empty name; -6 when "vnic:"
    // finds no address.
    int SetServerName(const char* serverName);
    // The local transport over the caller's channel (not owned).
    int UseLocalServer(TUNL::Channel* channel);

    // -11 without transport, -4 while a token is held, -2 for a null record;
    // else the transport's UseCredentials and Login.
    int Login(const zqsrv::Credentials* credentials);
    int Login(const char* userName, const char* password);
    // One text made of the app id, ":" and the salt.
    int Login(const char* appIdAndSalt);
    // The app-token logins over the virtual NIC, under the app-token lock
    // (AppTokenLock) so that two processes never move the same token on at once
    // (-63 when it cannot be taken). A login counts only with a session in the reply
    // (JSON, 200 to 206, "X-Auth-Token" and "Location").
    // With the app name: the value derived from the stored token is kept in the
    // store as pending, then sent with "ComputedAT"; once the controller opens the
    // session it becomes the stored token. A refusal (401), or a controller that
    // does not know "ComputedAT", gets one more attempt with the stored token as it
    // is. When the reply of a renewal never came, its token stays pending, and the
    // next login (either form) sends the pending token, then the stored one, as they
    // are: the one that opens the session becomes the stored token, so the host
    // never loses the token the controller holds. -62 for an inactive account (403).
    // Without the app name: the stored token is sent as it is. Neither ever logs a token.
    int Login(const zqsrv::String& hostAppId, const zqsrv::String& salt);
    int Login(const zqsrv::String& hostAppId, const zqsrv::String& hostAppName, const zqsrv::String& salt);

    // The next app token: SP 800-108 KBKDF in feedback mode with HMAC-SHA-384 over
    // the 16 bytes of the 32 hex characters of token, the seed SHA-384 of those
    // bytes, label and context as given; 32 lower-case hex characters. 0, -1 or -2.
    int KeyBasedKeyDeriveAppToken(const char* token, size_t tokenLength, const uint8_t* label, size_t labelLength,
                                  const uint8_t* context, size_t contextLength, zqsrv::String& out);
    // OpenSSL's "KBKDF" with the given parameters (salt, info and seed optional). 0, -1 or -2.
    int KeyBasedKeyDeriveGeneric(const uint8_t* key, size_t keyLength, const uint8_t* salt, size_t saltLength,
                                 const uint8_t* info, size_t infoLength, const uint8_t* seed, size_t seedLength,
                                 uint8_t* out, size_t outLength, const char* digest, const char* mode, const char* mac);
    // Ends the session; token and location are emptied whatever the result.
    int Logout();
    // A token from elsewhere (the client will not end its session).
    int UseAuthToken(const char* token, const char* location);
    // Forgets the session without ending it: token and location are wiped and nothing
    // is sent, so a later Logout, Reset or the destructor finds none to end.
    void AbandonSession();

    // One request. A body needs its length and a length its body; a body with
    // bare line feeds and neither "Content-Type" nor "Content-Encoding" is sent
    // with CR LF line ends; "Content-Type" defaults to JSON. The response record
    // holds the last reply received, also when the result is -8 (401) or -12
    // (any other status outside 200..299).
    int Transaction(const char* method, const char* uri, const zqsrv::Buffer* extraHeaders, const void* body,
                    size_t length, zqsrv::HttpResponse& response);
    int Transaction(zqsrv::HttpRequest& request, zqsrv::HttpResponse& response);
    int Post(const char* uri, const char* body, zqsrv::HttpResponse& response);
    // A GET over the network transport whose reply body goes to sink as it arrives (the
    // response record gets status and headers only), the whole exchange bounded by
    // exchangeMs; results as Transaction, -4 on the local transport.
    int Download(const char* uri, const zqsrv::HttpBodySink& sink, int64_t exchangeMs, zqsrv::HttpResponse& response);

    // Back to no transport: ends the session, drops the transport and the defaults.
    void Reset();

    int GetLastError() const { return lastError; }
    const zqsrv::String& GetSessionAuthToken() const { return sessionAuthToken; }
    const zqsrv::String& GetSessionLocation() const { return sessionLocation; }
    bool OwnsSession() const { return ownsSession; }
    bool IsVnicMode() const { return vnicMode; }
    bool IsSecurityDisabled() const { return m_SecurityDisabled; }
    // Requests carry no "OData-Version" while set (controllers without Redfish).
    void SetOmitODataVersion(bool omit) { omitODataVersion = omit; }
    bool OmitsODataVersion() const { return omitODataVersion; }
    Transport* GetTransport() const { return pTransport.get(); }

private:
    friend class Transport;

    int result(int rc) { return lastError = rc; }
    // Runs an app-token login with its log context; any exception answers -35.
    template <class Body> int guardedLogin(const zqsrv::String& hostAppId, const char* module, Body body);
    // Takes the session of a login reply that counts; a reply that does not count but
    // opened one has it ended. 0 or the reason the reply does not count.
    int takeSession(const TPMLogContext& log, const zqsrv::String& hostAppId, const zqsrv::HttpResponse& response);
    // Logins without "ComputedAT" with each token in turn, the next only when the
    // controller refused the one before (401); with a salt, the token that opened the
    // session becomes the stored one.
    int plainLogin(const TPMLogContext& log, const zqsrv::String& hostAppId, const zqsrv::String* hostAppName,
                   const std::vector<const zqsrv::String*>& tokens, const zqsrv::String* salt);

    int lastError = -1;
    zqsrv::String sessionAuthToken;
    zqsrv::String sessionLocation;
    bool m_SecurityDisabled = false;
    bool ownsSession = true;
    bool omitODataVersion = false;
    bool vnicMode = false;
    zqsrv::Buffer defaultHeaders; // nothing in the program adds to it
    std::unique_ptr<Transport> pTransport;
};

} // namespace redfish
