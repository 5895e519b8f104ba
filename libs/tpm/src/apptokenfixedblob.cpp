/*
 * Keeps the app-token record in memory as the bytes of its file: a fixed part with markers,
 * version, IV, key and token slots, and a separate pending area that is written after it only
 * while it holds something. An object starts all zero, and Initialize or ParseFixedBlob must
 * succeed before its contents mean anything. The slot methods then change the bytes in place, and
 * FileBytes gives them back for writing. Tokens go in and out already encrypted. An id of all zero
 * bytes marks a free place, in the slots and in the pending area alike.
 */
#include "tpm/apptokenfixedblob.h"

#include "operationlog.h"
#include "vnic/tpmresponseforms.h"
#include "vnic/vnicconstants.h"
#include "zqrc.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>

using Ombrix::VNIC::kLogError;
using Ombrix::VNIC::OperationLog;

namespace {

const char* const kModule = Ombrix::VNIC::kModuleFixedBlob;
const size_t kMarkerSize = 12;
const size_t kVersionOffset = 12;
const size_t kReservedOffset = 14;
const size_t kReservedSize = 16;
// The pending area is a 12-byte marker, a 2-byte version and then the entries, so the first entry
// lies 14 bytes past kSize. ParseFixedBlob copies from there to the end of the area into
// m_pending, so kPendingAreaSize must stay 14 + kPendingCount * kSlotSize.
const size_t kPendingVersionOffset = AppTokenFixedBlob::kSize + kMarkerSize;
const size_t kPendingEntriesOffset = kPendingVersionOffset + 2;

bool allZero(const uint8_t* bytes, size_t n)
{
    return std::all_of(bytes, bytes + n, [](uint8_t b) { return b == 0; });
}

// The length is tested first, so that memcmp never reads past the end of a short file. The text's
// closing zero is not compared.
bool holdsText(const ByteVector& bytes, size_t offset, const char* text)
{
    const size_t n = std::strlen(text);
    return bytes.size() >= offset + n && std::memcmp(bytes.data() + offset, text, n) == 0;
}

// The checks of an id and its encrypted token before they go into a slot or an entry.
int checkEntry(const OperationLog& log, const zqsrv::String& hostAppId, const ByteVector& encryptedToken)
{
    if (hostAppId.Length() != AppTokenFixedBlob::kAppIdSize) {
        log(kLogError, "TPM_InvalidSize : HostAppId");
        return ZQSRV_RC_InvalidSize;
    }
    if (encryptedToken.size() != AppTokenFixedBlob::kTokenSize) {
        log(kLogError, "TPM_InvalidSize : Encrypted AppToken");
        return ZQSRV_RC_InvalidSize;
    }
    // Such an id would make its slot count as free, and the next save of another id could
    // overwrite it.
    if (allZero(reinterpret_cast<const uint8_t*>(hostAppId.Text()), AppTokenFixedBlob::kAppIdSize)) {
        log(kLogError, "TPM_InvalidSize : All Zeros HostAppId");
        return ZQSRV_RC_InvalidSize;
    }
    return ZQSRV_RC_Success;
}

// Checks no lengths: checkEntry must have accepted both values first, or the copies could run past
// the id's text or the entry.
void putEntry(uint8_t* at, const zqsrv::String& hostAppId, const ByteVector& encryptedToken)
{
    std::memcpy(at, hostAppId.Text(), AppTokenFixedBlob::kAppIdSize);
    std::copy(encryptedToken.begin(), encryptedToken.end(), at + AppTokenFixedBlob::kAppIdSize);
}

} // namespace

// Both buffers get their full size here and keep it, which lets the other methods index them by
// slot without bounds checks.
AppTokenFixedBlob::AppTokenFixedBlob() : m_bytes(kSize, 0), m_pending(kPendingCount * kSlotSize, 0) {}

// The record holds the AES key in the clear, so the buffers are wiped before their memory is given
// back.
AppTokenFixedBlob::~AppTokenFixedBlob()
{
    Ombrix::VNIC::WipeBytes(m_bytes);
    Ombrix::VNIC::WipeBytes(m_pending);
}

ByteVector AppTokenFixedBlob::FileBytes() const
{
    ByteVector file = m_bytes;
    // Without pending tokens the file is exactly kSize bytes, so clearing the last one makes the
    // next write shrink to that size.
    if (!allZero(m_pending.data(), m_pending.size())) {
        file.insert(file.end(), Ombrix::VNIC::kPendingMarker, Ombrix::VNIC::kPendingMarker + kMarkerSize);
        file.insert(file.end(), Ombrix::VNIC::kRecordVersion, Ombrix::VNIC::kRecordVersion + 2);
        file.insert(file.end(), m_pending.begin(), m_pending.end());
    }
    return file;
}

ByteVector AppTokenFixedBlob::GetIV() const
{
    return ByteVector(m_bytes.begin() + kIvOffset, m_bytes.begin() + kIvOffset + kIvSize);
}

ByteVector AppTokenFixedBlob::GetAESKey() const
{
    return ByteVector(m_bytes.begin() + kKeyOffset, m_bytes.begin() + kKeyOffset + kKeySize);
}

bool AppTokenFixedBlob::Initialize(const zqsrv::String& hostAppId, const ByteVector& iv, const ByteVector& key)
{
    const OperationLog log(hostAppId, kModule, "Initialize");
    if (iv.size() != kIvSize) {
        log(kLogError, "Incorrect IV length");
        return false;
    }
    if (key.size() != kKeySize) {
        log(kLogError, "Incorrect AES Key length");
        return false;
    }
    // The length checks come before any change, so a refused call keeps the old record. Clearing
    // everything first leaves every slot free.
    std::fill(m_bytes.begin(), m_bytes.end(), 0);
    std::memcpy(m_bytes.data(), Ombrix::VNIC::kRecordHeader, kMarkerSize);
    std::memcpy(m_bytes.data() + kTrailerOffset, Ombrix::VNIC::kRecordTrailer, kMarkerSize);
    std::memcpy(m_bytes.data() + kVersionOffset, Ombrix::VNIC::kRecordVersion, 2);
    std::memset(m_bytes.data() + kReservedOffset, 0, kReservedSize);
    std::copy(iv.begin(), iv.end(), m_bytes.begin() + kIvOffset);
    std::copy(key.begin(), key.end(), m_bytes.begin() + kKeyOffset);
    std::fill(m_pending.begin(), m_pending.end(), 0);
    return true;
}

bool AppTokenFixedBlob::ParseFixedBlob(const zqsrv::String& hostAppId, const ByteVector& file)
{
    const OperationLog log(hostAppId, kModule, "ParseFixedBlob");
    if (file.size() > kMaxFileSize) {
        log(kLogError, "Blob Mismatch: Blob length greater than NV_RECORD_BUFFER");
        return false;
    }
    if (file.size() < kSize) {
        log(kLogError, "Blob Mismatch: Blob length less than the app-token record");
        return false;
    }
    if (!holdsText(file, 0, Ombrix::VNIC::kRecordHeader) ||
        !holdsText(file, kTrailerOffset, Ombrix::VNIC::kRecordTrailer)) {
        log(kLogError, "Blob Header Trailer Mismatch");
        return false;
    }
    if (!holdsText(file, kVersionOffset, Ombrix::VNIC::kRecordVersion)) {
        log(kLogError, "Blob Schema version Mismatch");
        return false;
    }
    if (allZero(file.data() + kIvOffset, kIvSize) || allZero(file.data() + kKeyOffset, kKeySize)) {
        log(kLogError, "Blob Mismatch : IV or AES Key is empty");
        return false;
    }
    // Reached only when every check has passed, so a refused file leaves the object as it was.
    std::copy(file.begin(), file.begin() + kSize, m_bytes.begin());
    // The pending area is optional: when it is cut short, or its marker or version differs, the
    // file still parses but with no pending tokens, and the next FileBytes leaves that tail out.
    std::fill(m_pending.begin(), m_pending.end(), 0);
    if (file.size() >= kSize + kPendingAreaSize && holdsText(file, kSize, Ombrix::VNIC::kPendingMarker) &&
        holdsText(file, kPendingVersionOffset, Ombrix::VNIC::kRecordVersion)) {
        std::copy(file.begin() + kPendingEntriesOffset, file.begin() + kSize + kPendingAreaSize, m_pending.begin());
    }
    return true;
}

// An id of another length matches nothing; the length test also keeps memcmp inside the id's text.
bool AppTokenFixedBlob::slotHolds(size_t slot, const zqsrv::String& hostAppId) const
{
    return hostAppId.Length() == kAppIdSize &&
           std::memcmp(m_bytes.data() + slotOffset(slot), hostAppId.Text(), kAppIdSize) == 0;
}

bool AppTokenFixedBlob::slotFree(size_t slot) const
{
    return allZero(m_bytes.data() + slotOffset(slot), kAppIdSize);
}

// The first matching slot wins. The token comes back still encrypted, and is left untouched when
// the id is not found.
int AppTokenFixedBlob::GetAppToken(const zqsrv::String& hostAppId, ByteVector& token) const
{
    const OperationLog log(hostAppId, kModule, "GetAppToken");
    for (size_t slot = 0; slot < kSlotCount; ++slot) {
        if (slotHolds(slot, hostAppId)) {
            const auto first = m_bytes.begin() + slotOffset(slot) + kAppIdSize;
            token.assign(first, first + kTokenSize);
            return ZQSRV_RC_Success;
        }
    }
    log(kLogError, "TPM_AppIdNotFoundInBlob");
    return ZQSRV_RC_AppIdNotFoundInBlob;
}

int AppTokenFixedBlob::SetAppToken(const zqsrv::String& hostAppId, const ByteVector& encryptedToken)
{
    const OperationLog log(hostAppId, kModule, "SetAppToken");
    const int rc = checkEntry(log, hostAppId, encryptedToken);
    if (rc != 0) {
        return rc;
    }
    for (size_t slot = 0; slot < kSlotCount; ++slot) {
        // Takes the id's own slot or a free one, whichever comes first. With slot 0 free and the
        // id in slot 1, the token goes to slot 0 and the copy in slot 1 stays; GetAppToken scans
        // in the same order and so returns the newer one.
        if (slotHolds(slot, hostAppId) || slotFree(slot)) {
            putEntry(m_bytes.data() + slotOffset(slot), hostAppId, encryptedToken);
            return ZQSRV_RC_Success;
        }
    }
    log(kLogError, "TPM_NoFreeSlotInBlob : All Slots Filled");
    return ZQSRV_RC_NoFreeSlotInBlob;
}

bool AppTokenFixedBlob::AppIdExists(const zqsrv::String& hostAppId) const
{
    for (size_t slot = 0; slot < kSlotCount; ++slot) {
        if (slotHolds(slot, hostAppId)) {
            return true;
        }
    }
    return false;
}

void AppTokenFixedBlob::ClearAppId(const zqsrv::String& hostAppId)
{
    // Does not stop at the first match: SetAppToken can leave an older copy in a later slot, which
    // would otherwise become the id's token again.
    for (size_t slot = 0; slot < kSlotCount; ++slot) {
        if (slotHolds(slot, hostAppId)) {
            std::memset(m_bytes.data() + slotOffset(slot), 0, kSlotSize);
        }
    }
    ClearPendingToken(hostAppId);
}

// Appends to whatever appIds already holds, in slot order; after an exception the ids added so far
// remain.
int AppTokenFixedBlob::GetAppIdsInBlob(const zqsrv::String& hostAppId, std::vector<zqsrv::String>& appIds) const
{
    const OperationLog log(hostAppId, kModule, "GetAppIdsInBlob");
    try {
        for (size_t slot = 0; slot < kSlotCount; ++slot) {
            if (!slotFree(slot)) {
                zqsrv::String id;
                id.Assign(reinterpret_cast<const char*>(m_bytes.data() + slotOffset(slot)),
                          static_cast<uint32_t>(kAppIdSize));
                appIds.push_back(id);
            }
        }
        return ZQSRV_RC_Success;
    } catch (const std::exception& e) {
        log(kLogError, "Generic Exception ", e.what());
        return ZQSRV_RC_ExceptionCaught;
    }
}

// Returns kPendingCount, one past the last entry, when the id has no entry or the wrong length.
size_t AppTokenFixedBlob::pendingEntryOf(const zqsrv::String& hostAppId) const
{
    for (size_t entry = 0; entry < kPendingCount; ++entry) {
        if (hostAppId.Length() == kAppIdSize &&
            std::memcmp(m_pending.data() + entry * kSlotSize, hostAppId.Text(), kAppIdSize) == 0) {
            return entry;
        }
    }
    return kPendingCount;
}

// Absence is not logged here, unlike in GetAppToken, because having no pending token is an
// ordinary state.
int AppTokenFixedBlob::GetPendingToken(const zqsrv::String& hostAppId, ByteVector& token) const
{
    const size_t entry = pendingEntryOf(hostAppId);
    if (entry == kPendingCount) {
        return ZQSRV_RC_AppIdNotFoundInBlob;
    }
    const auto first = m_pending.begin() + entry * kSlotSize + kAppIdSize;
    token.assign(first, first + kTokenSize);
    return ZQSRV_RC_Success;
}

int AppTokenFixedBlob::SetPendingToken(const zqsrv::String& hostAppId, const ByteVector& encryptedToken)
{
    const OperationLog log(hostAppId, kModule, "SetPendingToken");
    const int rc = checkEntry(log, hostAppId, encryptedToken);
    if (rc != 0) {
        return rc;
    }
    // The id's own entry is looked for in the whole area before a free one is taken, so setting a
    // token never gives an id a second entry. The loop ends at the first free entry, as entry then
    // differs from kPendingCount.
    size_t entry = pendingEntryOf(hostAppId);
    for (size_t free = 0; entry == kPendingCount && free < kPendingCount; ++free) {
        if (allZero(m_pending.data() + free * kSlotSize, kAppIdSize)) {
            entry = free;
        }
    }
    if (entry == kPendingCount) {
        log(kLogError, "TPM_NoFreeSlotInBlob : All Pending Entries Filled");
        return ZQSRV_RC_NoFreeSlotInBlob;
    }
    putEntry(m_pending.data() + entry * kSlotSize, hostAppId, encryptedToken);
    return ZQSRV_RC_Success;
}

void AppTokenFixedBlob::ClearPendingToken(const zqsrv::String& hostAppId)
{
    const size_t entry = pendingEntryOf(hostAppId);
    if (entry != kPendingCount) {
        std::memset(m_pending.data() + entry * kSlotSize, 0, kSlotSize);
    }
}

// Inverts each byte, 0x3C becoming 0xC3, so the result differs from the record's IV everywhere and
// needs no room in the file. CFB repeats its first keystream block under the same key and IV, so
// an id's current and pending tokens must not share one.
ByteVector AppTokenFixedBlob::GetPendingIV() const
{
    ByteVector iv = GetIV();
    for (uint8_t& b : iv) {
        b = static_cast<uint8_t>(~b);
    }
    return iv;
}

// A null path counts as missing, and so does a symbolic link whose target is gone, since access
// follows links.
bool AppTokenFixedBlob::PathExists(const char* path)
{
    return path != nullptr && ::access(path, F_OK) == 0;
}
