#pragma once

#include "redfish/transport.h"
#include "tunl.h"
#include "zqbuffer.h"
#include "zqhttp.h"
#include "zqstring.h"

#include <cstdint>

namespace redfish {

// A channel status (a Linux errno number) as a ZQSRV_RC: 0 stays 0; 8, 11, 16, 32 and
// 110 are I/O errors (-13), 13 access denied (-8), 19 no driver (-5), 22 and 34 bad
// parameters (-2), 71 bad data (-3), 95 not supported (-4), anything else -7.
int TunlErrorToRedfishError(uint32_t status);

// Redfish without a network: each request goes as HTTP/1.1 text through the
// controller's BLOB store over a host channel, and the reply text is parsed back.
// On a secured channel the channel's session id is the Redfish session token, so no
// Redfish login is needed; a session id that could not travel in a header line (it
// holds CR, LF or NUL) is not used and the Redfish login runs instead.
//
// Owns its own channel object; a caller's channel (UseLocalServer) is borrowed and
// never closed. Starts the channel library for its lifetime.
class LocalTransport : public Transport
{
public:
    // channel null: the transport's own channel, created on first use.
    LocalTransport(Client* client, TUNL::Channel* channel);
    ~LocalTransport() override;

    // Gives the record to the channel library for the channel login (when it holds no
    // credentials yet), then keeps the processed copy for the Redfish login.
    int UseCredentials(const zqsrv::Credentials* credentials) override;
    // Opens and probes the channel, takes its session id as token, else logs in to
    // Redfish by the credential type.
    int Login() override;
    // Ends the Redfish session and closes the own channel (the channel session ends
    // with it), so that the next request opens it and takes its token again.
    int Logout() override;
    // Whether the controller answers a command on the channel (with one reset).
    bool IsConnected() override;
    int SendRequest(zqsrv::HttpRequest& request, zqsrv::HttpResponse& response) override;

    // Closes and creates the channel in use, then probes it.
    bool CreateChannel();
    // Takes the channel's session id as the client's token, once after each logout.
    void UseChannelToken();

    TUNL::Channel* channel() const { return m_channel; }
    bool channelTokenUsed() const { return m_channelTokenUsed; }

    // The request as HTTP/1.1 text: method upper-cased, target, header lines, body.
    static zqsrv::String CreateHttpRequest(const zqsrv::HttpRequest& request);
    // The controller's reply text: 0, or -3 with what was read before the fault. Only
    // "HTTP/1.1" is accepted; the body is every byte after the header block.
    static int ParseHttpResponse(const zqsrv::Buffer& reply, zqsrv::HttpResponse& response);

    // A read position in reply bytes.
    struct Cursor
    {
        const zqsrv::Buffer& bytes;
        uint64_t position = 0;
    };
    // The next count bytes (fewer at the end).
    static zqsrv::String ExtractStringFromResponse(Cursor& cursor, uint64_t count);
    // The bytes up to the next line end (CR LF, a lone CR or a lone LF), which is consumed.
    static zqsrv::String ExtractLineFromResponse(Cursor& cursor);

private:
    bool channelOpen() const { return m_channel->handle() != nullptr; }
    bool usesOwnChannel() const { return m_channel == &m_ownChannel; }

    TUNL::Channel m_ownChannel;
    TUNL::Channel* m_channel; // the own one, or the caller's (not owned)
    bool m_channelTokenUsed = false;
    bool m_tokenFromChannel = false;
};

} // namespace redfish
