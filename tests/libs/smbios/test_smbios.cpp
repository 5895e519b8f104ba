/*
 * Checks the SMBIOS reader against table files built by SmbiosFile: finding records by type,
 * instance and handle, reading strings and numbers from them, and stopping at damaged data. A test
 * writes a file and then asks a reader, which loads it at the first lookup, so a reader that
 * already holds a table needs Unload before it sees a new file. Byte offsets count from the start
 * of a record, while the field lists passed to the builder start after the four-byte header, hence
 * the many "- 4" terms.
 */
#include "nuvtest.h"
#include "smbios/smbios.h"
#include "smbiosfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using nuvtest::Bytes;
using nuvtest::SmbiosFile;

namespace {

// Replaces the table file with the given number of zero bytes, to try sizes alone.
void writeBytes(size_t size)
{
    nuvtest::writeFile(nuvtest::path(SmbiosFile::kPath), std::string(size, '\0'));
}

// A type 216 version record: firmware type, name and version strings, version bytes at 9 to 16.
Bytes versionFields(uint16_t firmwareType, uint8_t nameString, uint8_t versionString, const Bytes& version = {})
{
    // The firmware type is stored low byte first, so type 3 becomes 03 00 at offsets 4 and 5. The
    // name string number follows at 6, the version string number at 7 and a zero at 8.
    Bytes f = {static_cast<uint8_t>(firmwareType & 0xFF), static_cast<uint8_t>(firmwareType >> 8), nameString,
               versionString, 0};
    // Pads the record to 17 bytes, so version bytes that the caller leaves out read as zero.
    f.resize(17 - 4, 0);
    for (size_t i = 0; i < version.size() && i < 8; ++i) {
        f[9 - 4 + i] = version[i];
    }
    return f;
}

} // namespace

TEST(Smbios, UnusableFilesGiveNoRecordsAndTheFileIsTriedAgain)
{
    SMBIOS reader;
    EXPECT_EQ(reader.GetFirstRecordOfType(1), nullptr) << "no file";
    struct Row
    {
        const char* name;
        size_t size;
    } rows[] = {{"31 bytes: the entry point alone", 31},
                {"32 bytes: a table of one byte", 32},
                {"65536 bytes: too large", 65536}};
    for (const Row& row : rows) {
        writeBytes(row.size);
        reader.Unload();
        EXPECT_FALSE(reader.Load()) << row.name;
        EXPECT_EQ(reader.GetRecordByType(0, 0), nullptr) << row.name;
        EXPECT_EQ(reader.CountRecordsByType(0), 0) << row.name;
    }
    // A usable file written after failed lookups is read by the next one.
    SmbiosFile().addOemStatus(0x01).write();
    // There is no Unload before this lookup: a failed load is not remembered, so the reader tries
    // the file again by itself.
    EXPECT_TRUE(reader.IsType224Bit0Set());
    EXPECT_EQ(reader.RecordCount(), 1);
}

TEST(Smbios, RecordsByTypeInstanceAndHandle)
{
    SmbiosFile()
        .add(0, {1, 2, 0, 0, 3}, {"Vendor", "1.0", "01/02/2024"})
        .addHostInterface({})
        .add(2, {1, 2, 0, 4}, {"Board maker", "Board", "serial"})
        .addHostInterface({nuvtest::protocolRecord(5, {1, 2, 3})})
        .addEndOfTable()
        .write();
    SMBIOS reader;
    ASSERT_TRUE(reader.Load());
    EXPECT_EQ(reader.RecordCount(), 5);
    const uint8_t* first = reader.GetRecordByType(42, 0);
    const uint8_t* second = reader.GetRecordByType(42, 1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(first, reader.GetFirstRecordOfType(42));
    // Byte 16 of the record is where the protocol record begins, and its first byte is the 5 given
    // above.
    EXPECT_EQ(second[4 + 12], 5) << "the second record carries the other protocol";
    EXPECT_EQ(reader.GetRecordByType(42, 2), nullptr);
    EXPECT_EQ(reader.CountRecordsByType(42), 2);
    zqsrv::Buffer list = reader.GetRecordListByType(42);
    // The buffer holds pointers to the records, not copies of them; the second entry is the same
    // pointer that the lookup by instance returned.
    ASSERT_EQ(zqsrv::ArrayCount<const uint8_t*>(list), 2u);
    EXPECT_EQ(*zqsrv::ArrayAt<const uint8_t*>(list, 1), second);
    // This record is the fourth one added, which fits handles counted up from 0x100.
    EXPECT_EQ(reader.GetRecordByHandle(0x103), second);
    EXPECT_EQ(reader.GetRecordByHandle(0x999), nullptr);
    EXPECT_NE(reader.GetFirstRecordOfType(127), nullptr) << "the end-of-table record is an ordinary record";
    // 256 does not fit in the one-byte type field. Cut to a byte it would become 0 and wrongly
    // find the BIOS record.
    EXPECT_EQ(reader.GetFirstRecordOfType(256), nullptr);

    // String numbers: 0 means none, one past the last is empty, a field past the area is missing.
    const uint8_t* bios = reader.GetFirstRecordOfType(0);
    EXPECT_STREQ(reader.GetString(bios, 2), "1.0");
    EXPECT_STREQ(reader.GetString(bios, 0), "");
    EXPECT_STREQ(reader.GetString(bios, 4), "");
    EXPECT_STREQ(reader.GetBIOSVendor(), "Vendor");
    EXPECT_STREQ(reader.GetBIOSReleaseDate(), "01/02/2024");
    EXPECT_STREQ(reader.GetBoardSerialNumber(), "") << "string field 0";
    // The type 0 record here has five field bytes and ends before offset 9, while the major
    // release is at offset 20.
    EXPECT_EQ(reader.GetBIOSMajorRelease(), 0) << "beyond the formatted area";
}

TEST(Smbios, BrokenTablesStopTheWalkInsideTheTable)
{
    // tail follows an intact type 0 record. The first row claims 40 bytes but has 6, so it is not
    // counted. The second has a complete formatted area and counts as a record, though its string
    // never ends. The third gives a length of 2, less than the header itself, so the walk cannot
    // step past it.
    struct Row
    {
        const char* name;
        Bytes tail;
        int records;
    } rows[] = {
        {"a formatted area past the end", {2, 40, 0x10, 0x01, 1, 2}, 1},
        {"strings without their double NUL", {2, 5, 0x10, 0x01, 1, 'a', 'b', 'c'}, 2},
        {"a length below the header", {2, 2, 0, 0, 0, 0}, 1},
    };
    for (const Row& row : rows) {
        SmbiosFile().add(0, {1}, {"Vendor"}).addRaw(row.tail).write();
        SMBIOS reader;
        // The result is not checked; what counts is that the record ahead of the damage stays
        // readable.
        reader.Load();
        EXPECT_EQ(reader.RecordCount(), row.records) << row.name;
        EXPECT_STREQ(reader.GetBIOSVendor(), "Vendor") << row.name;
        // A string that runs into the end of the table is not handed out.
        EXPECT_STREQ(reader.GetBoardManufacturer(), "") << row.name;
    }
}

TEST(Smbios, SystemRecordAndUuid)
{
    SMBIOS reader;
    SmbiosFile().addOemStatus(0).write();
    const Bytes zero(16, 0);
    // Without a system record the getter still returns a readable block of 16 zero bytes, so the
    // comparison needs no null check.
    EXPECT_EQ(std::memcmp(reader.GetSystemUUID(), zero.data(), 16), 0) << "no type 1 record";

    const Bytes uuid = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    SmbiosFile().addSystem(uuid, {"Maker", "Server", "v1", "SN123", "SKU9", "Family"}).write();
    // The reader already holds the first file, so it has to drop that table to see the new one.
    reader.Unload();
    // The bytes come back in the order they are stored, with no swapping of the leading fields.
    EXPECT_EQ(std::memcmp(reader.GetSystemUUID(), uuid.data(), 16), 0);
    EXPECT_STREQ(reader.GetSystemManufacturer(), "Maker");
    EXPECT_STREQ(reader.GetSystemProductName(), "Server");
    EXPECT_STREQ(reader.GetSystemVersion(), "v1");
    EXPECT_STREQ(reader.GetSystemSerialNumber(), "SN123");
    EXPECT_STREQ(reader.GetSystemSKUNumber(), "SKU9");
    EXPECT_STREQ(reader.GetSystemFamily(), "Family");
}

TEST(Smbios, Type224StatusBits)
{
    // low3 depends on byte 6 and not on the status. It is true where the low three bits equal 3:
    // 0xF3 & 7 is 3, but 0x05 & 7 is 5. The status 0x0C sets bits 2 and 3 alone, so the checks on
    // bits 0 and 1 must all fail there.
    struct Row
    {
        bool present;
        uint8_t status;
        uint8_t byte6;
        bool bit0, bit1, bit0or1, low3;
    } rows[] = {
        {true, 0x01, 0x03, true, false, true, true},
        {true, 0x02, 0xF3, false, true, true, true},
        {true, 0x0C, 0x05, false, false, false, false},
        {false, 0, 0, false, false, false, false},
    };
    for (const Row& row : rows) {
        SmbiosFile file;
        // Keeps a record in the table for the row that has no type 224 record.
        file.addSystem(Bytes(16, 1));
        if (row.present) {
            file.addOemStatus(row.status, row.byte6);
        }
        file.write();
        // The free functions below take no reader and work on the shared one, so its table from
        // the previous row has to go first.
        SystemSMBIOS().Unload();
        SMBIOS& reader = SystemSMBIOS();
        const std::string name = "status " + std::to_string(row.status) + (row.present ? "" : " (no record)");
        EXPECT_EQ(IsType224Bit0Set(), row.bit0) << name;
        EXPECT_EQ(reader.IsType224Bit1Set(), row.bit1) << name;
        EXPECT_EQ(IsType224Bit0Or1Set(), row.bit0or1) << name;
        EXPECT_EQ(reader.IsType224Byte6Low3(), row.low3) << name;
        EXPECT_EQ(reader.IsType224Bit2Set(), (row.status & 4) != 0) << name;
        EXPECT_EQ(reader.IsType224Bit3Set(), (row.status & 8) != 0) << name;
    }
    // Leaves no table of this test in the shared reader for whoever uses it next.
    SystemSMBIOS().Unload();
}

TEST(Smbios, RomVersionFromTheVersionRecordElseTheBiosRelease)
{
    // The version string counts only with a leading "v" and a space after the number: "v2.10
    // (05/01/2024)" gives 2.10. Otherwise the BIOS release is used with a two-digit minor number,
    // so major 2 and minor 5 give 2.05. A major release of 255, or no type 0 record, gives an
    // empty string.
    struct Row
    {
        const char* version; // of a type 216 record of firmware type 1, or null
        int major;           // of the type 0 record, -1 for none
        const char* expected;
    } rows[] = {
        {"v2.10 (05/01/2024)", -1, "2.10"},
        {"2.10 (05/01/2024)", 2, "2.05"},
        {"v2.10(05/01/2024)", 3, "3.05"},
        {nullptr, 255, ""},
        {nullptr, -1, ""},
    };
    for (const Row& row : rows) {
        SmbiosFile file;
        if (row.major >= 0) {
            // Long enough to reach the release bytes at offsets 20 and 21; the string numbers stay
            // 0, meaning none.
            Bytes bios(22 - 4, 0);
            bios[20 - 4] = static_cast<uint8_t>(row.major);
            bios[21 - 4] = 5;
            file.add(0, bios);
        }
        if (row.version != nullptr) {
            file.add(216, versionFields(1, 0, 1), {row.version});
        }
        file.write();
        SMBIOS reader;
        EXPECT_EQ(reader.GetRomVersionString().ToStdString(), row.expected) << (row.version ? row.version : "-");
    }
}

TEST(Smbios, OemVersionRecordsWithTheirType193Fallbacks)
{
    // Type 193 with BB date (6), two OEM strings (7, 8), power PIC (9), CPLD
    // versions at 10..21 and names at 22..27.
    Bytes oem(28 - 4, 0);
    oem[6 - 4] = 1;
    oem[7 - 4] = 2;
    oem[8 - 4] = 3;
    oem[9 - 4] = 4;
    // The low byte comes first in type 193, so 34 12 reads as 0x1234.
    oem[10 - 4] = 0x34;
    oem[11 - 4] = 0x12;
    oem[22 - 4] = 5;
    // This is the name at index 2, used further down once the version records run out.
    oem[24 - 4] = 5;
    const std::vector<std::string> oemStrings = {"bb193", "oem1", "oem2", "pic193", "cpld193"};
    {
        SmbiosFile().add(193, oem, oemStrings).add(195, {1, 0xCD, 0xAB}, {"oem195"}).write();
        SMBIOS reader;
        EXPECT_STREQ(reader.GetBBDate(), "bb193");
        EXPECT_STREQ(reader.GetOEMString1(), "oem1");
        EXPECT_STREQ(reader.GetOEMString2(), "oem2");
        EXPECT_STREQ(reader.GetPowerPICVersionString(), "pic193");
        EXPECT_STREQ(reader.GetCPLDName(0), "cpld193");
        EXPECT_EQ(reader.GetCPLDVersion(0), 0x1234);
        // The record has six names, at offsets 22 to 27, so index 6 would lie past its end.
        EXPECT_STREQ(reader.GetCPLDName(6), "");
        EXPECT_EQ(reader.GetSPSVersionString().ToStdString(), "");
        EXPECT_STREQ(reader.GetType195String(), "oem195");
        // The bytes CD AB after the string number are read low byte first; the text form puts "!"
        // before the four hex digits.
        EXPECT_EQ(reader.GetType195Value(), 0xABCD);
        EXPECT_EQ(reader.GetType195ValueText().ToStdString(), "!ABCD");
    }
    // Now both kinds of record are present, and the type 216 ones must win where they exist.
    SmbiosFile()
        .add(193, oem, oemStrings)
        .add(216, versionFields(3, 0, 1), {"bb216"})
        .add(216, versionFields(4, 0, 1), {"pic216"})
        .add(216, versionFields(8, 1, 0, {0, 0x02, 0x01}), {"cpldA"})
        .add(216, versionFields(8, 1, 0, {0, 0x03, 0x04}), {"cpldB"})
        .add(216, versionFields(9, 0, 0, {0x00, 0x04, 0x00, 0x01, 0x00, 0x2a, 0xbe, 0xef}))
        .write();
    SMBIOS reader;
    EXPECT_STREQ(reader.GetBBDate(), "bb216");
    EXPECT_STREQ(reader.GetPowerPICVersionString(), "pic216");
    EXPECT_EQ(reader.CountVersionRecordsByFirmwareType(8), 2);
    EXPECT_STREQ(reader.GetCPLDName(1), "cpldB");
    // Type 216 stores this version high byte first, unlike type 193: byte 10 is 03 and byte 11 is
    // 04, which gives 0x0304. Byte 9 plays no part.
    EXPECT_EQ(reader.GetCPLDVersion(1), 0x0304);
    EXPECT_STREQ(reader.GetCPLDName(2), "cpld193") << "past the version records: the type 193 names, by index";
    // The eight version bytes are taken in pairs, high byte first, and written as lower-case hex:
    // 00 04, 00 01, 00 2a and be ef.
    EXPECT_EQ(reader.GetSPSVersionString().ToStdString(), "0004.0001.002a.beef");
    zqsrv::Buffer list = reader.GetVersionRecordListByFirmwareType(8);
    EXPECT_EQ(zqsrv::ArrayCount<const uint8_t*>(list), 2u);
}

TEST(Smbios, ReservedMemoryAreas)
{
    const Bytes entryA = {'A', 'B', 'C', 'D', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const Bytes entryB = {'W', 'X', 'Y', 'Z', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes two = entryA;
    two.insert(two.end(), entryB.begin(), entryB.end());
    two.push_back(0xEE); // a partial entry does not count
    // An entry takes 16 bytes after the header. The first record has 4 + 15 = 19 bytes and so
    // holds none; the second has 33 bytes of data, which is two entries and one byte left over.
    SmbiosFile().add(229, Bytes(15, 0)).add(229, two).write();
    SMBIOS reader;
    zqsrv::Buffer list = reader.GetReservedMemoryAreaList();
    ASSERT_EQ(zqsrv::ArrayCount<const uint8_t*>(list), 2u) << "a record shorter than 20 bytes has none";
    // Puts the first letter in the lowest byte, as a little-endian read of the entry's first four
    // bytes would.
    const uint32_t abcd = 'A' | ('B' << 8) | ('C' << 16) | (static_cast<uint32_t>('D') << 24);
    const uint32_t zyxw = 'Z' | ('Y' << 8) | ('X' << 16) | (static_cast<uint32_t>('W') << 24);
    const uint8_t* a = reader.GetReservedMemoryArea(abcd);
    ASSERT_NE(a, nullptr);
    // The pointer leads to the start of the entry, so its data follows the four letters.
    EXPECT_EQ(a[4], 1);
    // The entry is stored as WXYZ and asked for as ZYXW. The lookup accepts either byte order and
    // returns the same pointer as the list.
    EXPECT_EQ(reader.GetReservedMemoryArea(zyxw), *zqsrv::ArrayAt<const uint8_t*>(list, 1)) << "reversed bytes";
    EXPECT_EQ(reader.GetReservedMemoryArea(0x12345678), nullptr);
}
