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
//
// The file may hold a pending area after the record: the token a login is renewing,
// kept until the controller's answer tells which of the two it holds. The area is
// "ZQX_VNIC_PND", "01" and three entries shaped like slots (id, encrypted token), 218
// bytes, so a file with it is 988 bytes. A reader of the bare record takes the first
// 770 bytes of a file of up to 1024 and ignores the rest, so the record stays readable
// as it was; such a reader drops the area at its next write, which loses only a
// renewal in flight. Without a used entry the file is the bare record.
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
    static constexpr size_t kPendingCount = 3;
    static constexpr size_t kPendingAreaSize = 14 + kPendingCount * kSlotSize;

    // 770 zero bytes.
    AppTokenFixedBlob();
    ~AppTokenFixedBlob();
    AppTokenFixedBlob(const AppTokenFixedBlob&) = delete;
    AppTokenFixedBlob& operator=(const AppTokenFixedBlob&) = delete;

    ByteVector GetIV() const;
    ByteVector GetAESKey() const;
    // The 770 bytes of the record.
    const ByteVector& Bytes() const { return m_bytes; }
    // What the file holds: the record, then the pending area while an entry is used.
    ByteVector FileBytes() const;

    // A fresh record with markers, version, the IV and key and ten free slots;
    // false for an IV that is not 16 bytes or a key that is not 32.
    bool Initialize(const zqsrv::String& hostAppId, const ByteVector& iv, const ByteVector& key);
    // Takes the first 770 bytes of a file of 770 to 1024 bytes whose markers,
    // version, IV and key are sound, and a pending area right after them; other bytes
    // beyond the record are ignored. False (record untouched) otherwise.
    bool ParseFixedBlob(const zqsrv::String& hostAppId, const ByteVector& file);

    // The encrypted token of the first slot holding the id; 0 or -37.
    int GetAppToken(const zqsrv::String& hostAppId, ByteVector& token) const;
    // Into the first slot that holds the id or is free; 0, -17 or -47.
    int SetAppToken(const zqsrv::String& hostAppId, const ByteVector& encryptedToken);
    bool AppIdExists(const zqsrv::String& hostAppId) const;
    // Frees every slot that holds the id, and its pending entry.
    void ClearAppId(const zqsrv::String& hostAppId);
    // The ids of the used slots in slot order; 0 or -35.
    int GetAppIdsInBlob(const zqsrv::String& hostAppId, std::vector<zqsrv::String>& appIds) const;

    // The pending token of the id, encrypted under GetPendingIV(); 0 or -37.
    int GetPendingToken(const zqsrv::String& hostAppId, ByteVector& token) const;
    // Into the entry that holds the id or the first free one; 0, -17 or -47.
    int SetPendingToken(const zqsrv::String& hostAppId, const ByteVector& encryptedToken);
    void ClearPendingToken(const zqsrv::String& hostAppId);
    // The record's IV with every bit inverted: a pending token never shares its key
    // stream with the slots' tokens.
    ByteVector GetPendingIV() const;

    // Whether something exists at the path (an existence check only).
    static bool PathExists(const char* path);

private:
    size_t slotOffset(size_t slot) const { return kSlotsOffset + kSlotSize * slot; }
    bool slotHolds(size_t slot, const zqsrv::String& hostAppId) const;
    bool slotFree(size_t slot) const;
    // Of the entry that holds the id, else kPendingCount.
    size_t pendingEntryOf(const zqsrv::String& hostAppId) const;

    ByteVector m_bytes;
    ByteVector m_pending; // the entries of the pending area, zero when free
};
