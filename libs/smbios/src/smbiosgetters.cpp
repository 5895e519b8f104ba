// Getters of single fields. A string getter answers the empty text when the
// record or the field is missing, a number getter 0.
#include "smbios/smbios.h"

#include <cstdio>
#include <cstring>

namespace {

enum : int {
    kBios = 0,
    kSystem = 1,
    kBoard = 2,
    kChassis = 3,
    kOemVersions = 193,
    kOemValue = 195,
    kOemStatus = 224,
    kReservedMemory = 229,
};

// Firmware types of the version records.
enum : int { kRomFirmware = 1, kBBDateFirmware = 3, kPowerPICFirmware = 4, kCPLDFirmware = 8, kSPSFirmware = 9 };

constexpr size_t kReservedEntrySize = 16;
// Static storage keeps the pointer returned by GetSystemUUID valid after the call.
const uint8_t kZeroUuid[16] = {};

uint16_t littleEndian16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint16_t bigEndian16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t littleEndian32(const uint8_t* p)
{
    // Only the top byte needs the cast, because shifting it by 24 as an int could reach the sign
    // bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Turns the byte order around: 0x12345678 becomes 0x78563412.
uint32_t reversed32(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

} // namespace

// The record's own length byte is the limit, so a short record simply lacks its later fields.
// Offset 8 with width 16 needs a length of at least 24. A null record has no fields, which lets
// callers pass on a failed lookup unchecked.
bool SMBIOS::HasField(const uint8_t* record, size_t offset, size_t width) const
{
    return record != nullptr && offset + width <= record[1];
}

// A stored 0 and a missing field look the same to the caller.
int SMBIOS::FieldByte(const uint8_t* record, size_t offset) const
{
    return HasField(record, offset) ? record[offset] : 0;
}

// The byte at offset is a string number, not text. GetString turns it into a pointer into the
// table, so the result lasts only until Unload.
const char* SMBIOS::StringField(const uint8_t* record, size_t offset)
{
    return HasField(record, offset) ? GetString(record, record[offset]) : "";
}

const char* SMBIOS::FirstRecordString(int type, size_t offset)
{
    return StringField(GetFirstRecordOfType(type), offset);
}

// The 16 bytes are handed out in table order, without any swapping. A type 1 record too short to
// hold them also gives the zero bytes.
const uint8_t* SMBIOS::GetSystemUUID()
{
    const uint8_t* record = GetFirstRecordOfType(kSystem);
    return HasField(record, 8, 16) ? record + 8 : kZeroUuid;
}

const char* SMBIOS::GetSystemManufacturer()
{
    return FirstRecordString(kSystem, 4);
}

const char* SMBIOS::GetSystemProductName()
{
    return FirstRecordString(kSystem, 5);
}

const char* SMBIOS::GetSystemVersion()
{
    return FirstRecordString(kSystem, 6);
}

const char* SMBIOS::GetSystemSerialNumber()
{
    return FirstRecordString(kSystem, 7);
}

// Offset 25 needs a record of at least 26 bytes; a shorter one gives the empty text.
const char* SMBIOS::GetSystemSKUNumber()
{
    return FirstRecordString(kSystem, 25);
}

const char* SMBIOS::GetSystemFamily()
{
    return FirstRecordString(kSystem, 26);
}

const char* SMBIOS::GetBIOSVendor()
{
    return FirstRecordString(kBios, 4);
}

const char* SMBIOS::GetBIOSVersion()
{
    return FirstRecordString(kBios, 5);
}

const char* SMBIOS::GetBIOSReleaseDate()
{
    return FirstRecordString(kBios, 8);
}

int SMBIOS::GetBIOSMajorRelease()
{
    return FieldByte(GetFirstRecordOfType(kBios), 20);
}

int SMBIOS::GetBIOSMinorRelease()
{
    return FieldByte(GetFirstRecordOfType(kBios), 21);
}

int SMBIOS::GetECFirmwareMajorRelease()
{
    return FieldByte(GetFirstRecordOfType(kBios), 22);
}

int SMBIOS::GetECFirmwareMinorRelease()
{
    return FieldByte(GetFirstRecordOfType(kBios), 23);
}

const char* SMBIOS::GetBoardManufacturer()
{
    return FirstRecordString(kBoard, 4);
}

const char* SMBIOS::GetBoardProduct()
{
    return FirstRecordString(kBoard, 5);
}

const char* SMBIOS::GetBoardVersion()
{
    return FirstRecordString(kBoard, 6);
}

const char* SMBIOS::GetBoardSerialNumber()
{
    return FirstRecordString(kBoard, 7);
}

const char* SMBIOS::GetChassisManufacturer()
{
    return FirstRecordString(kChassis, 4);
}

const char* SMBIOS::GetChassisSerialNumber()
{
    return FirstRecordString(kChassis, 7);
}

const char* SMBIOS::GetChassisAssetTag()
{
    return FirstRecordString(kChassis, 8);
}

const char* SMBIOS::GetOEMString1()
{
    return FirstRecordString(kOemVersions, 7);
}

const char* SMBIOS::GetOEMString2()
{
    return FirstRecordString(kOemVersions, 8);
}

const char* SMBIOS::GetType195String()
{
    return FirstRecordString(kOemValue, 4);
}

// Both bytes must lie inside the record, low byte first: 34 12 gives 0x1234.
int SMBIOS::GetType195Value()
{
    const uint8_t* record = GetFirstRecordOfType(kOemValue);
    return HasField(record, 5, 2) ? littleEndian16(record + 5) : 0;
}

// The value is padded to four digits, so 0x2A gives "!002A".
zqsrv::String SMBIOS::GetType195ValueText()
{
    const int value = GetType195Value();
    return value != 0 ? zqsrv::String::FromFormat("!%04X", value) : zqsrv::String();
}

// All the flag tests below read this byte. A missing record gives 0, so each of them then answers
// false.
int SMBIOS::Type224Byte4()
{
    return FieldByte(GetFirstRecordOfType(kOemStatus), 4);
}

int SMBIOS::GetType224Status()
{
    return Type224Byte4();
}

bool SMBIOS::IsType224Bit0Set()
{
    return (Type224Byte4() & 0x01) != 0;
}

bool SMBIOS::IsType224Bit1Set()
{
    return (Type224Byte4() & 0x02) != 0;
}

bool SMBIOS::IsType224Bit2Set()
{
    return (Type224Byte4() & 0x04) != 0;
}

bool SMBIOS::IsType224Bit3Set()
{
    return (Type224Byte4() & 0x08) != 0;
}

bool SMBIOS::IsType224Bit0Or1Set()
{
    return (Type224Byte4() & 0x03) != 0;
}

// The upper four bits are masked off: a byte of 0x53 gives 3.
int SMBIOS::GetType224Byte6Low()
{
    return FieldByte(GetFirstRecordOfType(kOemStatus), 6) & 0x0F;
}

bool SMBIOS::IsType224Byte6Low3()
{
    return GetType224Byte6Low() == 3;
}

// The index counts the type 216 records of firmware type 8 in table order. When there is no such
// record for the index, the type 193 record serves indexes 0 to 5, with string numbers in bytes 22
// to 27. Requiring byte 27 makes sure that all six are there.
const char* SMBIOS::GetCPLDName(int index)
{
    if (index < 0) {
        return "";
    }
    if (const uint8_t* version = GetVersionRecordByFirmwareTyp(kCPLDFirmware, index)) {
        return StringField(version, 6);
    }
    const uint8_t* oem = GetFirstRecordOfType(kOemVersions);
    return index <= 5 && HasField(oem, 27) ? StringField(oem, 22 + static_cast<size_t>(index)) : "";
}

// Chooses its source as GetCPLDName does, so name and version of an index come from the same
// record. The byte order differs: type 216 stores the high byte first at 10, type 193 the low byte
// first in pairs from 10 to 21. Index 5 reads bytes 20 and 21.
int SMBIOS::GetCPLDVersion(int index)
{
    if (index < 0) {
        return 0;
    }
    if (const uint8_t* version = GetVersionRecordByFirmwareTyp(kCPLDFirmware, index)) {
        return HasField(version, 10, 2) ? bigEndian16(version + 10) : 0;
    }
    const uint8_t* oem = GetFirstRecordOfType(kOemVersions);
    return index <= 5 && HasField(oem, 27) ? littleEndian16(oem + 10 + 2 * index) : 0;
}

// A version record decides the answer once it exists. If its string is missing, the result is
// empty and type 193 is not asked.
const char* SMBIOS::GetPowerPICVersionString()
{
    if (const uint8_t* version = GetVersionRecordByFirmwareTyp(kPowerPICFirmware, 0)) {
        return StringField(version, 7);
    }
    return FirstRecordString(kOemVersions, 9);
}

const char* SMBIOS::GetBBDate()
{
    if (const uint8_t* version = GetVersionRecordByFirmwareTyp(kBBDateFirmware, 0)) {
        return StringField(version, 7);
    }
    return FirstRecordString(kOemVersions, 6);
}

zqsrv::String SMBIOS::GetRomVersionString()
{
    if (const uint8_t* version = GetVersionRecordByFirmwareTyp(kRomFirmware, 0)) {
        // "v" and four characters of which the second is ".", then a blank: "v2.10 ..."
        const char* text = StringField(version, 7);
        // The length test comes first so that text[5] is inside the string. "v2.10 " gives "2.10";
        // text of another shape falls through to the type 0 record.
        if (std::strlen(text) >= 6 && text[0] == 'v' && text[2] == '.' && text[5] == ' ') {
            return zqsrv::String::FromFormat("%.4s", text + 1);
        }
    }
    const uint8_t* bios = GetFirstRecordOfType(kBios);
    // Byte 21 inside the record means byte 20 is too. Major 2 and minor 5 give "2.05", while a
    // major of 0 or 255 gives the empty text.
    if (HasField(bios, 21)) {
        const int major = bios[20];
        if (major >= 1 && major <= 254) {
            return zqsrv::String::FromFormat("%d.%02d", major, bios[21]);
        }
    }
    return zqsrv::String();
}

zqsrv::String SMBIOS::GetSPSVersionString()
{
    const uint8_t* version = GetVersionRecordByFirmwareTyp(kSPSFirmware, 0);
    // Also covers a null version. The four words fill bytes 9 to 16, so the record must be at
    // least 17 long. Each word is stored high byte first: 04 01 prints as "0401".
    if (!HasField(version, 9, 8)) {
        return zqsrv::String();
    }
    return zqsrv::String::FromFormat("%04x.%04x.%04x.%04x", bigEndian16(version + 9), bigEndian16(version + 11),
                                     bigEndian16(version + 13), bigEndian16(version + 15));
}

// The signature matches in either byte order, and the first matching entry wins. The result points
// into the table, not into the list, so it outlives the list freed here.
const uint8_t* SMBIOS::GetReservedMemoryArea(uint32_t signature)
{
    zqsrv::Buffer list = GetReservedMemoryAreaList();
    for (uint64_t i = 0; i < zqsrv::ArrayCount<const uint8_t*>(list); ++i) {
        const uint8_t* entry = *zqsrv::ArrayAt<const uint8_t*>(list, i);
        const uint32_t value = littleEndian32(entry);
        if (value == signature || value == reversed32(signature)) {
            return entry;
        }
    }
    return nullptr;
}

zqsrv::Buffer SMBIOS::GetReservedMemoryAreaList()
{
    zqsrv::Buffer entries;
    zqsrv::Buffer records = GetRecordListByType(kReservedMemory);
    for (uint64_t r = 0; r < zqsrv::ArrayCount<const uint8_t*>(records); ++r) {
        const uint8_t* record = *zqsrv::ArrayAt<const uint8_t*>(records, r);
        const size_t length = record[1];
        // Entries follow the 4-byte header, and a partial one at the end is left out. A length of
        // 40 gives entries at 4 and 20; a third at 36 would need 52 bytes.
        for (size_t offset = 4; offset + kReservedEntrySize <= length; offset += kReservedEntrySize) {
            zqsrv::ArrayAppend<const uint8_t*>(entries, record + offset);
        }
    }
    return entries;
}
