#pragma once

#include "zqbuffer.h"
#include "zqstring.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// The host's SMBIOS structure table, copied into memory once and indexed by
// record type. Records are handed out as pointers into the copy; they stay
// valid as long as the object (or until Unload). No operation reports an
// error: a missing or unreadable table makes every lookup answer none, the
// empty text, 0 or false, and the next lookup tries the file again.
//
// A record is laid out as the SMBIOS standard has it: byte 0 type, byte 1
// length of the formatted area, bytes 2-3 handle, then the rest of the
// formatted area, then its NUL-terminated strings ended by one more NUL.
// A field that lies outside the formatted area or the table counts as missing.
class SMBIOS
{
public:
    // Below the root-path seam.
    static constexpr const char* kTableFile = "/vmfs/devices/char/mem/smbios";
    // The file's entry point precedes the structure table.
    static constexpr size_t kEntryPointSize = 31;

    explicit SMBIOS(bool loadNow = false);
    ~SMBIOS();
    SMBIOS(const SMBIOS&) = delete;
    SMBIOS& operator=(const SMBIOS&) = delete;

    // Table present and indexed (loads it when it was not loaded yet).
    bool Load();
    // Fills the table from the file, else from physical memory.
    void LoadRIzere();
    void CountRecordsAndCreateIndex();
    // Drops the table, so that the next lookup reads the file again.
    void Unload();

    int RecordCount() const { return m_recordCount; }
    size_t TableLength() const { return m_tableLength; }

    const uint8_t* GetFirstRecordOfType(int type);
    // The n-th record (from 0) of the type, in table order.
    const uint8_t* GetRecordByType(int type, int n);
    const uint8_t* GetRecordByHandle(uint16_t handle);
    // String number 1 is the first of the record's strings; 0 means none.
    const char* GetString(const uint8_t* record, int number);
    int CountRecordsByType(int type);
    // A Buffer of record pointers (ArrayAt<const uint8_t*>).
    zqsrv::Buffer GetRecordListByType(int type);

    // Type 216 version records by their 16-bit firmware type.
    const uint8_t* GetVersionRecordByFirmwareTyp(int firmwareType, int n);
    int CountVersionRecordsByFirmwareType(int firmwareType);
    zqsrv::Buffer GetVersionRecordListByFirmwareType(int firmwareType);

    // Type 1. Without a type 1 record the UUID is 16 zero bytes.
    const uint8_t* GetSystemUUID();
    const char* GetSystemManufacturer();
    const char* GetSystemProductName();
    const char* GetSystemVersion();
    const char* GetSystemSerialNumber();
    const char* GetSystemSKUNumber();
    const char* GetSystemFamily();

    // Type 0.
    const char* GetBIOSVendor();
    const char* GetBIOSVersion();
    const char* GetBIOSReleaseDate();
    int GetBIOSMajorRelease();
    int GetBIOSMinorRelease();
    int GetECFirmwareMajorRelease();
    int GetECFirmwareMinorRelease();

    // Type 2.
    const char* GetBoardManufacturer();
    const char* GetBoardProduct();
    const char* GetBoardVersion();
    const char* GetBoardSerialNumber();

    // Type 3.
    const char* GetChassisManufacturer();
    const char* GetChassisSerialNumber();
    const char* GetChassisAssetTag();

    // The maker's OEM records.
    const char* GetOEMString1(); // type 193, string at 7
    const char* GetOEMString2(); // type 193, string at 8
    const char* GetType195String();
    int GetType195Value();
    // "!%04X" of the type 195 value when it is not 0, else empty.
    zqsrv::String GetType195ValueText();
    int GetType224Status();
    bool IsType224Bit0Set(); // TPM module enabled and present
    bool IsType224Bit1Set();
    bool IsType224Bit2Set();
    bool IsType224Bit3Set();
    bool IsType224Bit0Or1Set();
    int GetType224Byte6Low();
    bool IsType224Byte6Low3();

    const char* GetCPLDName(int index);
    int GetCPLDVersion(int index);
    const char* GetPowerPICVersionString();
    const char* GetBBDate();
    zqsrv::String GetRomVersionString();
    zqsrv::String GetSPSVersionString();

    // Type 229 reserved memory areas: 16-byte entries beginning with a 32-bit signature.
    const uint8_t* GetReservedMemoryArea(uint32_t signature);
    zqsrv::Buffer GetReservedMemoryAreaList();

private:
    bool GetTableFromKernel();
    void FindTable();
    // Walks the records of the type in table order; firmwareType -1 matches every
    // one. Answers the n-th match (none for n < 0), counts the matches and adds
    // each to list when given.
    const uint8_t* Walk(int type, int firmwareType, int n, int* count, zqsrv::Buffer* list);
    // The record after this one, or null.
    const uint8_t* NextRecord(const uint8_t* record) const;
    // Whether the formatted area of a record at p lies wholly inside the table.
    bool IsWholeRecord(const uint8_t* p) const;
    // A field of offset + width bytes inside the record's formatted area.
    bool HasField(const uint8_t* record, size_t offset, size_t width = 1) const;
    int FieldByte(const uint8_t* record, size_t offset) const;
    const char* StringField(const uint8_t* record, size_t offset);
    const char* FirstRecordString(int type, size_t offset);
    int Type224Byte4();

    std::unique_ptr<uint8_t[]> m_table;
    size_t m_tableLength = 0;
    int m_recordCount = 0;
    std::unique_ptr<const uint8_t*[]> m_index;
};

// Reads physical memory. This platform offers no such access: always false.
bool ReadPhysicalMemory(uint64_t address, void* buffer, size_t length);

// The process-wide reader, made empty at first use and loaded by its first lookup.
SMBIOS& SystemSMBIOS();
bool IsType224Bit0Set();
bool IsType224Bit0Or1Set();
