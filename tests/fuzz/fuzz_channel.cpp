// Fuzz target: what the host makes of the packets the controller sends over the
// channel. The first byte picks the reader, the rest is the received packet.
//   0 repository chunk   1 BLOB information   2 BLOB read chunk   3 Redfish over BLOB
//   4 BLOB list          5 pass string        6 reply checks      7 secured-packet unwrap
//   8 secured round trip 9 certificate reply of the handshake
#include "qmexreplies.h"
#include "tunlprivate.h"
#include "wirebytes.h"

#include "zqbuffer.h"
#include "zqcrypto.h"
#include "zqlog.h"
#include "zqstring.h"

#include <cstring>
#include <vector>

namespace {

// A channel with a fixed session key, as a finished negotiation leaves it.
CHANNEL& securedChannel()
{
    static CHANNEL* ch = [] {
        zqsrv::crypto::Initialize();
        zqsrv::SetLogSink([](int, const std::string&) {});
        auto* c = new CHANNEL();
        c->bUsingSecurity = true;
        c->Security.reset(new TunlSecurity());
        uint8_t key[32];
        for (int i = 0; i < 32; ++i) {
            key[i] = static_cast<uint8_t>(i * 7 + 1);
        }
        c->Security->key.Import(key);
        c->Security->cipher.SetKey(&c->Security->key);
        return c;
    }();
    return *ch;
}

// The packet in a reply buffer of the size the host gives for it.
std::vector<uint8_t> inBuffer(const uint8_t* data, size_t size, size_t bufferLength)
{
    std::vector<uint8_t> buffer(bufferLength, 0);
    std::memcpy(buffer.data(), data, size < bufferLength ? size : bufferLength);
    return buffer;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const uint8_t selector = data[0] % 10;
    ++data;
    --size;
    const uint8_t* chunk = nullptr;
    uint32_t length = 0;
    bool inBlob = false;
    switch (selector) {
    case 0: {
        auto b = inBuffer(data, size, 2088);
        if (QMEX::Reply::RepositoryChunk(b.data(), b.size(), &chunk, &length) && length > 0) {
            volatile uint8_t last = chunk[length - 1];
            (void)last;
        }
        break;
    }
    case 1: {
        auto b = inBuffer(data, size, 4096);
        Ombrix::BLOB::Info info;
        uint32_t dataLength = 0;
        if (QMEX::Reply::BlobInfoBlock(b.data(), b.size(), &info, &dataLength)) {
            volatile size_t n = std::strlen(info.contentType) + std::strlen(info.etag) + std::strlen(info.extra);
            (void)n;
        }
        break;
    }
    case 2: {
        auto b = inBuffer(data, size, 4096);
        const uint32_t asked = size > 0 ? data[0] * 15u : 3820u;
        if (QMEX::Reply::BlobChunk(b.data(), b.size(), asked, &chunk, &length) && length > 0) {
            volatile uint8_t last = chunk[length - 1];
            (void)last;
        }
        break;
    }
    case 3: {
        auto b = inBuffer(data, size, 4096);
        if (QMEX::Reply::RedfishAnswer(b.data(), b.size(), &inBlob, &chunk, &length) && length > 0) {
            zqsrv::Buffer reply;
            reply.Assign(chunk, length);
        }
        break;
    }
    case 4: {
        auto b = inBuffer(data, size, 4096);
        zqsrv::Buffer names;
        uint32_t count = 0;
        QMEX::Reply::ListEntries(b.data(), b.size(), &count, names);
        zqsrv::ArrayFree<zqsrv::String>(names);
        break;
    }
    case 5: {
        auto b = inBuffer(data, size, 189);
        QMEX::Reply::TextField(b.data(), b.size(), 66, 189 - 66);
        break;
    }
    case 6: {
        if (size < 9) {
            break;
        }
        auto b = inBuffer(data + 1, size - 1, 4096);
        tunlcore::checkReply(b.data(), size - 1 < 4096 ? size - 1 : 4096, 8 + data[0] * 16u);
        break;
    }
    case 7: {
        if (size < 8 || size > kTunlMaxPacket) {
            break;
        }
        uint8_t out[kTunlMaxPacket];
        size_t outLength = size % 2 == 0 ? sizeof(out) : 24;
        TunlSec_ProcessRecvPacket(&securedChannel(), data, size, out, &outLength);
        break;
    }
    case 8: {
        // The input as a reply the controller secured with the session key: it must open to
        // the same plain packet. The host's own sealing of it must fit in one packet.
        if (size < 8 || size + kTunlSecureOverhead > kTunlMaxPacket) {
            break;
        }
        std::vector<uint8_t> plain(data, data + size);
        tunlwire::putHeader(plain.data(), static_cast<uint16_t>(size), 1, 0x0124, 0);
        CHANNEL& ch = securedChannel();
        uint8_t sent[kTunlMaxPacket];
        size_t sentLength = 0;
        if (TunlSec_PrepareSendPacket(&ch, plain.data(), size, sent, &sentLength) != 0 ||
            sentLength != size + kTunlSecureOverhead) {
            __builtin_trap();
        }
        uint8_t wire[kTunlMaxPacket];
        std::memcpy(wire, plain.data(), 8);
        tunlwire::put16(wire, 0, static_cast<uint16_t>(size + kTunlTagLength));
        wire[7] |= 1;
        size_t produced = size - 8;
        ch.Security->cipher.EncryptGcm(plain.data() + 8, size - 8, wire + 8, &produced, ch.Security->recvIv,
                                       kTunlIvLength, wire + size, kTunlTagLength);
        uint8_t opened[kTunlMaxPacket];
        size_t openedLength = sizeof(opened);
        if (TunlSec_ProcessRecvPacket(&ch, wire, size + kTunlTagLength, opened, &openedLength) != 0 ||
            openedLength != size || std::memcmp(opened + 8, plain.data() + 8, size - 8) != 0) {
            __builtin_trap();
        }
        break;
    }
    case 9: {
        auto b = inBuffer(data, size, 3602);
        const uint8_t* key = nullptr;
        size_t keyLength = 0;
        TunlSec_CheckCertificateReply(b.data(), b.size(), &key, &keyLength);
        break;
    }
    }
    return 0;
}
