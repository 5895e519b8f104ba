/*
 * Lays out the request packets of the BLOB command and of the older listing command, and takes the
 * results out of their responses. A request method writes its fields at fixed offsets into the
 * shared request buffer and, in most cases, executes it; the matching Take method then has the
 * response checked and unpacked. The response buffer is reused, so a result must be taken before
 * the next command runs on the same object. Arguments or replies that do not fit are recorded
 * through Fail, which lets callers report them like other failures.
 */
#include "qmexblob.h"

#include "qmexreplies.h"
#include "wirebytes.h"

#include <cstring>

namespace QMEX {
namespace CMD {

namespace {

constexpr uint16_t kBlobCommand = 0x011C;
constexpr uint16_t kLegacyBlobCommand = 0x0108;
constexpr uint32_t kBlobTimeoutMs = 300000;

bool given(const char* text)
{
    return text != nullptr && *text != '\0';
}

// An ETag field: zero when not given.
void putEtag(uint8_t* request, size_t offset, const char* etag)
{
    tunlwire::putText(request, offset, 64, given(etag) ? etag : nullptr);
}

} // namespace

BLOB::BLOB(TUNL::Channel* channel)
    : COMMAND(channel, requestPacket, responsePacket, sizeof(responsePacket), kBlobTimeoutMs, true, true)
{
    PrepareRequest(kBlobCommand, sizeof(requestPacket));
}

bool BLOB::Build(Subcommand subcommand, const char* nameSpace, const char* key)
{
    // One object serves many operations in a row, as in the chunk loops of ombrixblob.cpp, so each
    // build starts the packet anew.
    PrepareRequest(kBlobCommand, sizeof(requestPacket));
    // Redfish carries no BLOB name of its own and uses the bytes from 12 on differently, so both
    // the check and the name fields are skipped for it.
    if (subcommand != Redfish && (!given(nameSpace) || !given(key))) {
        Fail(TUNLERR_InvalidParameter);
        return false;
    }
    m_request[8] = subcommand;
    if (subcommand != Redfish) {
        // The namespace takes bytes 12 to 27 and the key 28 to 59, so the fields of the single
        // operations start at 60.
        tunlwire::putText(m_request, 12, 16, nameSpace);
        tunlwire::putText(m_request, 28, 32, key);
    }
    return true;
}

bool BLOB::CreateBlob(const char* nameSpace, const char* key, const Ombrix::BLOB::Info& info, const char* ifNoneMatch)
{
    if (!Build(Create, nameSpace, key)) {
        return false;
    }
    // The block must fit between 60 and the ETag at 428, which is 368 bytes. The kind is then
    // written again through put32, so that it has the same form as the other numbers in the
    // packet.
    std::memcpy(m_request + 60, &info, sizeof(info));
    tunlwire::put32(m_request, 60, info.kind);
    putEtag(m_request, 428, ifNoneMatch);
    return Execute();
}

bool BLOB::WriteChunk(const char* nameSpace, const char* key, const char* ifMatch, uint32_t offset, const void* data,
                      uint32_t length, const char* newEtag)
{
    if (!Build(Write, nameSpace, key)) {
        return false;
    }
    // Checked before the copy below, which would otherwise run past the data field. Null data is
    // accepted with a length of 0.
    if ((data == nullptr && length > 0) || length > Ombrix::BLOB::kMaxChunk) {
        Fail(TUNLERR_InvalidParameter);
        return false;
    }
    putEtag(m_request, 60, ifMatch);
    tunlwire::put32(m_request, 124, offset);
    tunlwire::put32(m_request, 128, length);
    if (given(newEtag)) {
        putEtag(m_request, 132, newEtag);
    } else {
        // Without a new ETag this field is 63 bytes of 0xFF and a terminator at 195, just before
        // the data at 196. A missing ifMatch, in contrast, is sent as zeros.
        std::memset(m_request + 132, 0xFF, 63);
        m_request[195] = 0;
    }
    if (length > 0) {
        std::memcpy(m_request + 196, data, length);
    }
    return Execute();
}

bool BLOB::QueryInfo(const char* nameSpace, const char* key)
{
    return Build(GetInfo, nameSpace, key) && Execute();
}

bool BLOB::ReadChunk(const char* nameSpace, const char* key, uint32_t offset, uint32_t length, const char* ifMatch)
{
    if (!Build(Read, nameSpace, key)) {
        return false;
    }
    // More than one chunk is refused here, before anything is sent; Read in ombrixblob.cpp splits
    // longer data.
    if (length > Ombrix::BLOB::kMaxChunk) {
        Fail(TUNLERR_InvalidParameter);
        return false;
    }
    tunlwire::put32(m_request, 60, offset);
    tunlwire::put32(m_request, 64, length);
    putEtag(m_request, 68, ifMatch);
    return Execute();
}

bool BLOB::DeleteBlob(const char* nameSpace, const char* key, const char* ifMatch)
{
    if (!Build(Delete, nameSpace, key)) {
        return false;
    }
    putEtag(m_request, 60, ifMatch);
    return Execute();
}

bool BLOB::FinalizeBlob(const char* nameSpace, const char* key, const char* ifMatch)
{
    if (!Build(Finalize, nameSpace, key)) {
        return false;
    }
    putEtag(m_request, 60, ifMatch);
    return Execute();
}

void BLOB::PrepareRedfish(const char* replyNamespace, const char* replyKey)
{
    // The result can be ignored because Build's name check does not apply to Redfish. The names
    // written here say where a reply BLOB goes.
    Build(Redfish, nullptr, nullptr);
    tunlwire::putText(m_request, 16, 16, replyNamespace);
    tunlwire::putText(m_request, 32, 32, replyKey);
}

void BLOB::SetRedfishInline(const char* text, uint32_t length)
{
    // Longer text would be cut without an error, so the caller has to send it through
    // SetRedfishBlob.
    const uint32_t n = length < Ombrix::BLOB::kMaxChunk ? length : Ombrix::BLOB::kMaxChunk;
    tunlwire::put32(m_request, 12, 0);
    tunlwire::put32(m_request, 64, n);
    std::memcpy(m_request + 68, text, n);
}

void BLOB::SetRedfishBlob(const char* nameSpace, const char* key)
{
    // 1 at offset 12 announces BLOB names from 68 on, 0 announces inline text at the same place.
    // The two forms overlap, so a request takes one or the other.
    tunlwire::put32(m_request, 12, 1);
    tunlwire::putText(m_request, 68, 16, nameSpace);
    tunlwire::putText(m_request, 84, 32, key);
}

bool BLOB::TakeInfo(Ombrix::BLOB::Info* info, uint32_t* dataLength)
{
    if (!Reply::BlobInfoBlock(m_response, sizeof(responsePacket), info, dataLength)) {
        Fail(EPROTO);
        return false;
    }
    return true;
}

bool BLOB::TakeChunk(uint32_t asked, const uint8_t** data, uint32_t* length)
{
    // The amount asked for is passed along so that the length in the reply can be checked against
    // it.
    if (!Reply::BlobChunk(m_response, sizeof(responsePacket), asked, data, length)) {
        Fail(EPROTO);
        return false;
    }
    return true;
}

bool BLOB::TakeRedfishAnswer(bool* inBlob, const uint8_t** text, uint32_t* length)
{
    if (!Reply::RedfishAnswer(m_response, sizeof(responsePacket), inBlob, text, length)) {
        Fail(EPROTO);
        return false;
    }
    return true;
}

LegacyBLOB::LegacyBLOB(TUNL::Channel* channel)
    : COMMAND(channel, requestPacket, responsePacket, sizeof(responsePacket), kBlobTimeoutMs, true, true)
{
    PrepareRequest(kLegacyBlobCommand, sizeof(requestPacket));
}

void LegacyBLOB::PrepareList(const char* nameSpace)
{
    PrepareRequest(kLegacyBlobCommand, sizeof(requestPacket));
    m_request[8] = 7;
    tunlwire::put16(m_request, 10, 25);
    // The namespace field here is 12 bytes, not 16 as in the newer command, and ends right before
    // the slash at 28.
    tunlwire::putText(m_request, 16, 12, nameSpace);
    m_request[28] = '/';
    m_request[29] = 0;
    tunlwire::put32(m_request, 32, 0);
}

void LegacyBLOB::SetStartIndex(uint32_t index)
{
    // Changes nothing but the index, so one prepared request serves for page after page.
    tunlwire::put32(m_request, 32, index);
}

bool LegacyBLOB::TakeEntries(uint32_t* count, zqsrv::Buffer& names)
{
    // The count tells the caller how far to advance the start index for the next page.
    if (!Reply::ListEntries(m_response, sizeof(responsePacket), count, names)) {
        Fail(EPROTO);
        return false;
    }
    return true;
}

} // namespace CMD
} // namespace QMEX
