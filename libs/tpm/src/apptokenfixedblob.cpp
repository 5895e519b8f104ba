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

bool allZero(const uint8_t* bytes, size_t n)
{
    return std::all_of(bytes, bytes + n, [](uint8_t b) { return b == 0; });
}

bool holdsText(const ByteVector& bytes, size_t offset, const char* text)
{
    const size_t n = std::strlen(text);
    return bytes.size() >= offset + n && std::memcmp(bytes.data() + offset, text, n) == 0;
}

} // namespace

AppTokenFixedBlob::AppTokenFixedBlob() : m_bytes(kSize, 0) {}

AppTokenFixedBlob::~AppTokenFixedBlob()
{
    Ombrix::VNIC::WipeBytes(m_bytes);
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
    std::fill(m_bytes.begin(), m_bytes.end(), 0);
    std::memcpy(m_bytes.data(), Ombrix::VNIC::kRecordHeader, kMarkerSize);
    std::memcpy(m_bytes.data() + kTrailerOffset, Ombrix::VNIC::kRecordTrailer, kMarkerSize);
    std::memcpy(m_bytes.data() + kVersionOffset, Ombrix::VNIC::kRecordVersion, 2);
    std::memset(m_bytes.data() + kReservedOffset, 0, kReservedSize);
    std::copy(iv.begin(), iv.end(), m_bytes.begin() + kIvOffset);
    std::copy(key.begin(), key.end(), m_bytes.begin() + kKeyOffset);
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
    std::copy(file.begin(), file.begin() + kSize, m_bytes.begin());
    return true;
}

bool AppTokenFixedBlob::slotHolds(size_t slot, const zqsrv::String& hostAppId) const
{
    return hostAppId.Length() == kAppIdSize &&
           std::memcmp(m_bytes.data() + slotOffset(slot), hostAppId.Text(), kAppIdSize) == 0;
}

bool AppTokenFixedBlob::slotFree(size_t slot) const
{
    return allZero(m_bytes.data() + slotOffset(slot), kAppIdSize);
}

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
    if (hostAppId.Length() != kAppIdSize) {
        log(kLogError, "TPM_InvalidSize : HostAppId");
        return ZQSRV_RC_InvalidSize;
    }
    if (encryptedToken.size() != kTokenSize) {
        log(kLogError, "TPM_InvalidSize : Encrypted AppToken");
        return ZQSRV_RC_InvalidSize;
    }
    if (allZero(reinterpret_cast<const uint8_t*>(hostAppId.Text()), kAppIdSize)) {
        log(kLogError, "TPM_InvalidSize : All Zeros HostAppId");
        return ZQSRV_RC_InvalidSize;
    }
    for (size_t slot = 0; slot < kSlotCount; ++slot) {
        if (slotHolds(slot, hostAppId) || slotFree(slot)) {
            uint8_t* at = m_bytes.data() + slotOffset(slot);
            std::memcpy(at, hostAppId.Text(), kAppIdSize);
            std::copy(encryptedToken.begin(), encryptedToken.end(), at + kAppIdSize);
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
    for (size_t slot = 0; slot < kSlotCount; ++slot) {
        if (slotHolds(slot, hostAppId)) {
            std::memset(m_bytes.data() + slotOffset(slot), 0, kSlotSize);
        }
    }
}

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

bool AppTokenFixedBlob::PathExists(const char* path)
{
    return path != nullptr && ::access(path, F_OK) == 0;
}
