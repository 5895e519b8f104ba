/*
 * Converts between byte vectors, the support library's strings and printable text. The byte
 * conversions go by a length, not by a terminator, and each function works on its arguments alone
 * without shared state.
 */
#include "vnic/vnicbytes.h"

#include "zqdebuglog.h"

#include <cstdio>

void GuidToUpperString(const uint8_t uuid[16], zqsrv::String& out)
{
    out.Clear();
    // The top byte is widened first: as an int, a value from 0x80 up shifted by 24 would run into
    // the sign bit. Bytes 78 56 34 12 print as 12345678.
    const uint32_t data1 = uuid[0] | (uuid[1] << 8) | (uuid[2] << 16) | (static_cast<uint32_t>(uuid[3]) << 24);
    const unsigned data2 = uuid[4] | (uuid[5] << 8);
    const unsigned data3 = uuid[6] | (uuid[7] << 8);
    out.Printf("%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", data1, data2, data3, uuid[8], uuid[9], uuid[10],
               uuid[11], uuid[12], uuid[13], uuid[14], uuid[15]);
}

ByteVector BytesFromString(const zqsrv::String& text)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.Text());
    return ByteVector(bytes, bytes + text.Length());
}

zqsrv::String StringFromBytes(const ByteVector& bytes)
{
    zqsrv::String text;
    // data() of an empty vector may be null, so Assign is skipped and the text stays empty.
    if (!bytes.empty()) {
        text.Assign(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    }
    return text;
}

ByteVector BytesFromCountedBuffer(size_t count, const uint8_t* bytes)
{
    // A null pointer gives an empty vector whatever count says; otherwise count bytes must be
    // readable.
    return bytes == nullptr ? ByteVector() : ByteVector(bytes, bytes + count);
}

ByteVector InsertLineFeeds(const ByteVector& text)
{
    ByteVector out;
    out.reserve(text.size() + text.size() / 64);
    for (size_t i = 0; i < text.size(); ++i) {
        // The feed goes in before bytes 64, 128 and so on, so 64 bytes get none and 65 get one.
        if (i > 0 && i % 64 == 0) {
            out.push_back('\n');
        }
        out.push_back(text[i]);
    }
    return out;
}

void DebugPrintBytesHex(const ByteVector& bytes)
{
    // Tested first so that no hex text is built when the level is off.
    if (!zqsrv::IsDebugLevelEnabled(8)) {
        return;
    }
    zqsrv::String hex;
    for (uint8_t b : bytes) {
        hex.AppendFormat("%02X", b);
    }
    zqsrv::DebugPrint(8, "%s\n", hex.Text());
}
