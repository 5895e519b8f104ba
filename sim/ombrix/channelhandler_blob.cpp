// The BLOB store on the channel: BLOB (0x011C) with its subcommands, Redfish over BLOB,
// and the LegacyBLOB list (0x0108).
#include "channelhandler.h"

#include "channelwire.h"

#include <algorithm>

namespace ombrix {

namespace {

// Limits the data of one packet in both directions. A Write has its data at byte 196, so the
// longest is 196 + 3820 = 4016 bytes; larger BLOBs need several calls with rising offsets.
const uint32_t kMaxChunk = 3820;
const char* const kReplyType = "application/http";

// A Write without a new ETag fills its field with 0xFF (and a NUL at its end); an
// empty text is no ETag a BLOB can have.
bool newEtag(const std::string& packet, std::string& etag)
{
    // The first byte alone tells the two forms apart. The field covers bytes 132 to 195, so the
    // NUL checked here is its last byte. A false result makes the Write a bad request.
    if (static_cast<unsigned char>(packet[132]) == 0xFF) {
        etag.clear();
        return packet[195] == 0;
    }
    etag = wire::text(packet, 132, 64);
    return !etag.empty();
}

std::string statusReply(const std::string& request, uint32_t status)
{
    std::string r = wire::reply(request, 12);
    wire::put(r, 8, 4, status);
    return r;
}

} // namespace

std::string ChannelHandler::blob(Request& req)
{
    const std::string& p = req.packet;
    const int subcommand = static_cast<unsigned char>(p[8]);
    // Handled before the namespace and key are read, because this subcommand has other fields at
    // those offsets.
    if (subcommand == 7) {
        return redfishOverBlob(req);
    }
    const std::string ns = wire::text(p, 12, 16);
    const std::string key = wire::text(p, 28, 32);
    req.log["namespace"] = ns;
    req.log["key"] = key;
    BlobStore& store = m_controller->blobs();
    switch (subcommand) {
    case 1:
        return statusReply(p, store.create(ns, key, p.substr(60, BlobStore::kInfoSize), wire::text(p, 428, 64)));
    case 2: {
        const uint32_t offset = wire::get(p, 124, 4);
        const uint32_t length = wire::get(p, 128, 4);
        req.log["offset"] = offset;
        req.log["length"] = length;
        std::string etag;
        // Both checks come before the store is touched, so a refused Write changes no data.
        if (length > kMaxChunk || !newEtag(p, etag)) {
            return statusReply(p, BlobStore::BadRequest);
        }
        return statusReply(p, store.write(ns, key, wire::text(p, 60, 64), offset, p.substr(196, length), etag));
    }
    case 3: {
        std::string block;
        uint32_t length = 0;
        const uint32_t status = store.info(ns, key, block, length);
        if (status != BlobStore::Ok) {
            return statusReply(p, status);
        }
        // The reply is made at its full size and the block then replaces an equal number of bytes,
        // which keeps the header's size right.
        std::string r = wire::reply(p, 16 + BlobStore::kInfoSize);
        wire::put(r, 12, 4, length);
        r.replace(16, BlobStore::kInfoSize, block);
        return r;
    }
    case 4: {
        const uint32_t offset = wire::get(p, 60, 4);
        const uint32_t length = wire::get(p, 64, 4);
        req.log["offset"] = offset;
        req.log["length"] = length;
        std::string data;
        // A request for more than one chunk is refused without asking the store.
        const uint32_t status = length > kMaxChunk ? static_cast<uint32_t>(BlobStore::BadRequest)
                                                   : store.read(ns, key, wire::text(p, 68, 64), offset, length, data);
        if (status != BlobStore::Ok) {
            return statusReply(p, status);
        }
        // Applied after a successful read, so the client sees a success with length 0, while a
        // real read error has already been returned above.
        if (req.emptyChunk) {
            data.clear();
        }
        std::string r = wire::reply(p, 16 + data.size());
        wire::put(r, 12, 4, static_cast<uint32_t>(data.size()));
        r.replace(16, data.size(), data);
        return r;
    }
    case 5:
        return statusReply(p, store.remove(ns, key, wire::text(p, 60, 64)));
    case 6:
        return statusReply(p, store.finalize(ns, key, wire::text(p, 60, 64)));
    default:
        return statusReply(p, BlobStore::BadRequest);
    }
}

// The request comes either inline, with its length at byte 64 and text at 68, or from a BLOB whose
// namespace and key stand at 68 and 84. The answer is inline when it fits one chunk; otherwise it
// goes into the BLOB the client named for it.
std::string ChannelHandler::redfishOverBlob(const Request& req)
{
    const std::string& p = req.packet;
    const bool requestInBlob = wire::get(p, 12, 4) == 1;
    const std::string replyNs = wire::text(p, 16, 16);
    const std::string replyKey = wire::text(p, 32, 32);
    std::string text;
    if (requestInBlob) {
        BlobStore::Blob blob;
        if (!m_controller->blobs().get(wire::text(p, 68, 16), wire::text(p, 84, 32), blob)) {
            return statusReply(p, BlobStore::NotFound);
        }
        text = blob.data;
    } else {
        const uint32_t length = wire::get(p, 64, 4);
        if (length > kMaxChunk) {
            return statusReply(p, BlobStore::BadRequest);
        }
        text = p.substr(68, length);
    }
    // The second argument is true in security state 3, production, and false in any other.
    const std::string answer = m_controller->redfish().handle(text, m_controller->scenario().securityState == 3);
    if (answer.size() <= kMaxChunk) {
        std::string r = wire::reply(p, 20 + answer.size());
        wire::put(r, 16, 4, static_cast<uint32_t>(answer.size()));
        r.replace(20, answer.size(), answer);
        return r;
    }
    // An answer of 4000 bytes, say, needs both names. The request has been handled by now, so this
    // bad request concerns just where to put the answer.
    if (replyNs.empty() || replyKey.empty()) {
        return statusReply(p, BlobStore::BadRequest);
    }
    m_controller->blobs().put(replyNs, replyKey, answer, kReplyType);
    std::string r = wire::reply(p, 20);
    // The 1 at byte 12 tells the client to fetch the answer from the BLOB; the inline reply gives
    // its length at byte 16 instead.
    wire::put(r, 12, 4, 1);
    return r;
}

std::string ChannelHandler::listBlobs(Request& req)
{
    const std::string& p = req.packet;
    const std::string ns = wire::text(p, 16, 12);
    const uint32_t start = wire::get(p, 32, 4);
    // The page size is held between 1 and 100: 0 becomes 1, so that a listing can advance, and 250
    // becomes 100.
    const uint32_t page = std::max<uint32_t>(1, std::min<uint32_t>(wire::get(p, 10, 2), 100));
    if (p[8] != 7 || p[28] != '/' || p[29] != 0) {
        return statusReply(p, BlobStore::BadRequest);
    }
    req.log["namespace"] = ns;
    req.log["startIndex"] = start;
    const std::vector<std::string> keys = m_controller->blobs().keys(ns);
    std::string names;
    uint32_t count = 0;
    // Stops at the end of the keys, at a full page or before the names reach 3800 bytes, whichever
    // comes first. A start beyond the last key gives an empty list.
    for (size_t i = start; i < keys.size() && count < page && names.size() + keys[i].size() + 1 < 3800; ++i) {
        names += keys[i] + "/";
        ++count;
    }
    std::string r = wire::reply(p, 44 + names.size() + 1);
    // Says whether more keys follow. With 250 keys, start 0 and count 100 give 1, while start 200
    // and count 50 give 0. The sum is made in 64 bits, so a start near the 32-bit limit does not
    // wrap round to a small number.
    wire::put(r, 8, 4, static_cast<uint64_t>(start) + count < keys.size() ? 1 : 0);
    wire::put(r, 40, 4, count);
    r.replace(44, names.size(), names);
    return r;
}

} // namespace ombrix
