#pragma once

#include "vnic/vnicbytes.h"
#include "zqstring.h"

#include <cstddef>
#include <vector>

// The app-token record of "AppToken.dat": 770 bytes, raw fields without
// terminators. It holds the header marker, the schema version, 16 reserved
// bytes, the IV and the AES key drawn when the record was made, ten slots of a
// 36-character host app id and its 32-byte encrypted token, and the trailer
// marker. A slot whose id is 36 zero bytes is free. The object owns only the
// bytes; the host app id of each operation is for its log lines.
class AppTokenFixedBlob
{
public:
    static constexpr size_t kSize = 770;
    // Longest file whose first 770 bytes are still taken as the record.
    static constexpr size_t kMaxFileSize = 1024;
    static constexpr size_t kIvOffset = 30;
    static constexpr size_t kIvSize = 16;
    static constexpr size_t kKeyOffset = 46;
    static constexpr size_t kKeySize = 32;
    static constexpr size_t kSlotsOffset = 78;
    static constexpr size_t kSlotCount = 10;
    static constexpr size_t kSlotSize = 68;
    static constexpr size_t kAppIdSize = 36;
    static constexpr size_t kTokenSize = 32;
    static constexpr size_t kTrailerOffset = 758;

    // 770 zero bytes.
    AppTokenFixedBlob();
    ~AppTokenFixedBlob();
    AppTokenFixedBlob(const AppTokenFixedBlob&) = delete;
    AppTokenFixedBlob& operator=(const AppTokenFixedBlob&) = delete;

    ByteVector GetIV() const;
    ByteVector GetAESKey() const;
    const ByteVector& Bytes() const { return m_bytes; }

    // A fresh record with markers, version, the IV and key and ten free slots;
    // false for an IV that is not 16 bytes or a key that is not 32.
    bool Initialize(const zqsrv::String& hostAppId, const ByteVector& iv, const ByteVector& key);
    // Takes the first 770 bytes of a file of 770 to 1024 bytes whose markers,
    // version, IV and key are sound; false (record untouched) otherwise.
    bool ParseFixedBlob(const zqsrv::String& hostAppId, const ByteVector& file);

    // The encrypted token of the first slot holding the id; 0 or -37.
    int GetAppToken(const zqsrv::String& hostAppId, ByteVector& token) const;
    // Into the first slot that holds the id or is free; 0, -17 or -47.
    int SetAppToken(const zqsrv::String& hostAppId, const ByteVector& encryptedToken);
    bool AppIdExists(const zqsrv::String& hostAppId) const;
    // Frees every slot that holds the id.
    void ClearAppId(const zqsrv::String& hostAppId);
    // The ids of the used slots in slot order; 0 or -35.
    int GetAppIdsInBlob(const zqsrv::String& hostAppId, std::vector<zqsrv::String>& appIds) const;

    // Whether something exists at the path (an existence check only).
    static bool PathExists(const char* path);

private:
    size_t slotOffset(size_t slot) const { return kSlotsOffset + kSlotSize * slot; }
    bool slotHolds(size_t slot, const zqsrv::String& hostAppId) const;
    bool slotFree(size_t slot) const;

    ByteVector m_bytes;
};
