/*
 * Loads the SMBIOS table on demand and finds records in it. Lookups start with Load, which reads
 * the table file or, when that cannot be opened, searches physical memory, and then indexes the
 * first record of each type. Walk starts from that index and steps with NextRecord, and the
 * lookups by type and by firmware type are built on it. The bounds checks in IsWholeRecord let the
 * later code read a record's header and formatted area without testing the table's end again.
 */
#include "smbios/smbios.h"

#include "crootpath.h"
#include "zqdebuglog.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

constexpr uint64_t kScanAddress = 0xF0000;
constexpr size_t kScanLength = 65536;
constexpr size_t kMaxTableFile = 65535;
constexpr int kTypeCount = 256;
constexpr size_t kHeaderLength = 4; // type, length, handle
constexpr int kVersionRecord = 216;

// The 16-bit firmware type of a version record, or -1 when its area is too short.
int firmwareTypeOf(const uint8_t* record)
{
    // Bytes 4 and 5 hold the type, low byte first, so the area must be at least 6 long. Bytes 08
    // 00 give 8.
    return record[1] >= 6 ? record[4] | (record[5] << 8) : -1;
}

} // namespace

bool ReadPhysicalMemory(uint64_t, void*, size_t)
{
    return false;
}

SMBIOS& SystemSMBIOS()
{
    static SMBIOS reader(false);
    return reader;
}

bool IsType224Bit0Set()
{
    return SystemSMBIOS().IsType224Bit0Set();
}

bool IsType224Bit0Or1Set()
{
    return SystemSMBIOS().IsType224Bit0Or1Set();
}

SMBIOS::SMBIOS(bool loadNow)
{
    if (loadNow) {
        Load();
    }
}

SMBIOS::~SMBIOS() = default;

// The record count is the mark of a loaded table. While it is 0, each call reads the source again,
// so a table that appears later is still found.
bool SMBIOS::Load()
{
    if (m_recordCount != 0) {
        return true;
    }
    zqsrv::DebugPrint(zqsrv::ZQ_DBG_TRACE, "SMBIOS::Load() start\n");
    LoadRIzere();
    CountRecordsAndCreateIndex();
    zqsrv::DebugPrint(zqsrv::ZQ_DBG_TRACE, "SMBIOS::Load() end\n");
    return m_recordCount > 0;
}

// Every record and string pointer handed out before this call points into the freed table.
void SMBIOS::Unload()
{
    m_table.reset();
    m_tableLength = 0;
    m_recordCount = 0;
    m_index.reset();
}

void SMBIOS::LoadRIzere()
{
    if (GetTableFromKernel()) {
        return;
    }
    FindTable();
}

// The file's presence ends the search, even when it holds no usable table.
bool SMBIOS::GetTableFromKernel()
{
    const std::string path = CRootPath::path(kTableFile);
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        Unload();
        return false;
    }
    Unload();
    struct stat st
    {
    };
    // Sizes from 32 to 65535 bytes are accepted. A file of 4127 bytes gives a table of 4096, after
    // the 31 bytes of the entry point.
    if (::fstat(::fileno(file), &st) == 0 && st.st_size > static_cast<off_t>(kEntryPointSize) &&
        st.st_size <= static_cast<off_t>(kMaxTableFile)) {
        const size_t length = static_cast<size_t>(st.st_size) - kEntryPointSize;
        std::unique_ptr<uint8_t[]> table(new uint8_t[length]);
        if (std::fseek(file, static_cast<long>(kEntryPointSize), SEEK_SET) == 0 &&
            std::fread(table.get(), 1, length, file) == length) {
            m_table = std::move(table);
            m_tableLength = length;
        } else {
            zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, "SMBIOS::GetTableFromKernel: read of %s failed\n", path.c_str());
        }
    }
    std::fclose(file);
    return true;
}

void SMBIOS::FindTable()
{
    std::unique_ptr<uint8_t[]> area(new uint8_t[kScanLength]);
    if (!ReadPhysicalMemory(kScanAddress, area.get(), kScanLength)) {
        return;
    }
    // The bound keeps all 31 bytes of a candidate inside the area, so the fixed offsets below need
    // no checks.
    for (size_t i = 0; i + kEntryPointSize <= kScanLength; ++i) {
        const uint8_t* p = area.get() + i;
        if (std::memcmp(p, "_SM_", 4) != 0 || std::memcmp(p + 16, "_DMI_", 5) != 0) {
            continue;
        }
        // Both numbers are stored low byte first: bytes 34 12 give a length of 0x1234. The cast on
        // the top address byte keeps the shift out of the sign bit.
        const size_t length = p[22] | (p[23] << 8);
        const uint32_t address = p[24] | (p[25] << 8) | (p[26] << 16) | (static_cast<uint32_t>(p[27]) << 24);
        if (length != 0 && address != 0) {
            std::unique_ptr<uint8_t[]> table(new uint8_t[length]);
            if (ReadPhysicalMemory(address, table.get(), length)) {
                m_table = std::move(table);
                m_tableLength = length;
            }
        }
        // The first entry point found ends the search, even if its table could not be read.
        return;
    }
}

// The header must fit before p[1] may be read, so the order of these tests matters.
bool SMBIOS::IsWholeRecord(const uint8_t* p) const
{
    const uint8_t* end = m_table.get() + m_tableLength;
    // A formatted area shorter than the header would put the handle outside it.
    return p != nullptr && p + kHeaderLength <= end && p[1] >= kHeaderLength && p + p[1] <= end;
}

// The strings end at the first double NUL after the formatted area. With a length of 8 and the
// single string "AB", the NULs are at 10 and 11 and the next record starts at 12. A record without
// strings has the two NULs directly after its area.
const uint8_t* SMBIOS::NextRecord(const uint8_t* record) const
{
    const uint8_t* end = m_table.get() + m_tableLength;
    const uint8_t* q = record + record[1];
    while (q + 1 < end && (q[0] != 0 || q[1] != 0)) {
        ++q;
    }
    if (q + 1 >= end) {
        return nullptr; // no double NUL: this record is the last
    }
    const uint8_t* next = q + 2;
    return next < end && IsWholeRecord(next) ? next : nullptr;
}

void SMBIOS::CountRecordsAndCreateIndex()
{
    if (!m_table) {
        return;
    }
    // The type is one byte, so 256 slots cover every value, and the parentheses set them all to
    // null.
    m_index.reset(new const uint8_t*[kTypeCount]());
    m_recordCount = 0;
    for (const uint8_t* p = IsWholeRecord(m_table.get()) ? m_table.get() : nullptr; p != nullptr; p = NextRecord(p)) {
        ++m_recordCount;
        // Only the first record of a type is indexed; later ones are reached by walking on from
        // it.
        if (m_index[p[0]] == nullptr) {
            m_index[p[0]] = p;
        }
    }
}

const uint8_t* SMBIOS::GetFirstRecordOfType(int type)
{
    if (type < 0 || type >= kTypeCount || !Load()) {
        return nullptr;
    }
    return m_index ? m_index[type] : m_table.get();
}

// A caller that wants the count passes n = -1: no match number equals it, so the walk runs to the
// end, where count is written. A return at the n-th match skips that.
const uint8_t* SMBIOS::Walk(int type, int firmwareType, int n, int* count, zqsrv::Buffer* list)
{
    int matches = 0;
    for (const uint8_t* p = GetFirstRecordOfType(type); p != nullptr; p = NextRecord(p)) {
        // NextRecord steps through records of every type, so the type is compared each time.
        if (p[0] != type || (firmwareType >= 0 && firmwareTypeOf(p) != firmwareType)) {
            continue;
        }
        if (list != nullptr) {
            zqsrv::ArrayAppend<const uint8_t*>(*list, p);
        }
        if (matches++ == n) {
            return p;
        }
    }
    if (count != nullptr) {
        *count = matches;
    }
    return nullptr;
}

const uint8_t* SMBIOS::GetRecordByType(int type, int n)
{
    return n < 0 ? nullptr : Walk(type, -1, n, nullptr, nullptr);
}

int SMBIOS::CountRecordsByType(int type)
{
    int count = 0;
    Walk(type, -1, -1, &count, nullptr);
    return count;
}

zqsrv::Buffer SMBIOS::GetRecordListByType(int type)
{
    zqsrv::Buffer list;
    Walk(type, -1, -1, nullptr, &list);
    return list;
}

const uint8_t* SMBIOS::GetRecordByHandle(uint16_t handle)
{
    if (!Load()) {
        return nullptr;
    }
    // Load succeeded, so at least one record was counted and the one at the table's start is
    // whole. The first record with the handle wins.
    for (const uint8_t* p = m_table.get(); p != nullptr; p = NextRecord(p)) {
        if ((p[2] | (p[3] << 8)) == handle) {
            return p;
        }
    }
    return nullptr;
}

const char* SMBIOS::GetString(const uint8_t* record, int number)
{
    if (record == nullptr || number <= 0 || !m_table) {
        return "";
    }
    const uint8_t* end = m_table.get() + m_tableLength;
    const uint8_t* p = record + record[1];
    // Each round skips one string. With the strings "A" and "B", number 2 stops at "B", while
    // number 3 stops at the closing NUL and gives the empty text.
    for (int i = 1; i < number; ++i) {
        if (p >= end || *p == 0) {
            return ""; // the string set ended before the number
        }
        p = static_cast<const uint8_t*>(std::memchr(p, 0, static_cast<size_t>(end - p)));
        if (p == nullptr) {
            return "";
        }
        ++p;
    }
    // The string must end inside the table, or the caller would read past it.
    if (p >= end || *p == 0 || std::memchr(p, 0, static_cast<size_t>(end - p)) == nullptr) {
        return "";
    }
    return reinterpret_cast<const char*>(p);
}

const uint8_t* SMBIOS::GetVersionRecordByFirmwareTyp(int firmwareType, int n)
{
    return n < 0 || firmwareType < 0 ? nullptr : Walk(kVersionRecord, firmwareType, n, nullptr, nullptr);
}

int SMBIOS::CountVersionRecordsByFirmwareType(int firmwareType)
{
    int count = 0;
    if (firmwareType >= 0) {
        Walk(kVersionRecord, firmwareType, -1, &count, nullptr);
    }
    return count;
}

zqsrv::Buffer SMBIOS::GetVersionRecordListByFirmwareType(int firmwareType)
{
    zqsrv::Buffer list;
    if (firmwareType >= 0) {
        Walk(kVersionRecord, firmwareType, -1, nullptr, &list);
    }
    return list;
}
