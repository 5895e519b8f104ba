/*
 * Converts between raw data and readable text: Base64, hex dumps, GUIDs, letter case and strings
 * of binary digits, with a small allocator at the end. Base64 results are heap blocks that pass to
 * the caller, while the other conversions write into buffers, strings or a returned list. Decoding
 * runs in two passes, the first asking for the size and the second filling a block of that size.
 */
#include "zqtext.h"

#include "zqmemory.h"

#include "cbase64.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>

namespace zqsrv {

// The returned block holds the prefix, the encoded text and a terminator, and the caller must free
// it. Null or empty data gives null even when a prefix is supplied.
char* EncodeBase64(const void* data, size_t n, const char* prefix)
{
    size_t encoded = 0;
    if (data == nullptr || n == 0 || !CBase64::encodedLength(n, encoded)) {
        return nullptr;
    }
    const size_t prefixLength = prefix == nullptr ? 0 : std::strlen(prefix);
    char* out = static_cast<char*>(MallocOrThrow(prefixLength + encoded + 1));
    if (prefixLength > 0) {
        std::memcpy(out, prefix, prefixLength);
    }
    CBase64::encode(static_cast<const uint8_t*>(data), n, out + prefixLength);
    out[prefixLength + encoded] = '\0';
    return out;
}

// A result of -1 has two meanings, told apart by written: 0 for malformed text, or the required
// size when out is null or too small. Text that decodes to nothing returns 0 with written at 0.
int DecodeBase64ToBuffer(const char* text, size_t textLength, uint8_t* out, size_t outSize, size_t* written)
{
    if (written != nullptr) {
        *written = 0;
    }
    size_t needed = 0;
    if (text == nullptr || !CBase64::decodedLength(text, textLength, CBase64::Rule::BlanksBeforeLineEnds, needed)) {
        return -1;
    }
    if (needed == 0) {
        return 0;
    }
    if (out == nullptr || outSize < needed) {
        if (written != nullptr) {
            *written = needed;
        }
        return -1;
    }
    const size_t produced = CBase64::decode(text, textLength, out);
    if (written != nullptr) {
        *written = produced;
    }
    return 0;
}

uint8_t* DecodeBase64(const char* text, size_t* decodedLength)
{
    if (decodedLength != nullptr) {
        *decodedLength = 0;
    }
    if (text == nullptr) {
        return nullptr;
    }
    const size_t length = std::strlen(text);
    size_t needed = 0;
    // With no buffer, -1 and a nonzero size is the good outcome. For "QUJD" needed becomes 3, and
    // the second call fills the block.
    if (DecodeBase64ToBuffer(text, length, nullptr, 0, &needed) != -1 || needed == 0) {
        return nullptr; // empty or malformed
    }
    // The extra byte holds a terminator, so decoded text can be used as a C string; it is not
    // counted in decodedLength.
    uint8_t* out = static_cast<uint8_t*>(MallocOrThrow(needed + 1));
    size_t produced = 0;
    if (DecodeBase64ToBuffer(text, length, out, needed, &produced) != 0 || produced == 0) {
        std::free(out);
        return nullptr;
    }
    out[produced] = 0;
    if (decodedLength != nullptr) {
        *decodedLength = produced;
    }
    return out;
}

// Produces one String per 16 bytes, and none for null data. A caller's offsetFormat must consume
// exactly one unsigned long long, because the offset is passed as that type.
Buffer HexDumpLines(const void* data, size_t length, const char* offsetFormat)
{
    Buffer lines;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    const char* format = offsetFormat != nullptr ? offsetFormat : "%04llX: ";
    for (size_t offset = 0; bytes != nullptr && offset < length; offset += 16) {
        String line;
        line.AppendFormat(format, static_cast<unsigned long long>(offset));
        const size_t rest = length - offset;
        for (size_t j = 0; j < 16; ++j) {
            if (j < rest) {
                line.AppendFormat("%c%02X", j == 8 ? '-' : ' ', bytes[offset + j]);
            } else {
                // Missing bytes take three blanks, the width of a printed one, so the character
                // column stays aligned. For 20 bytes the second line has 4 values and 12 such
                // gaps.
                line.Append("   ");
            }
        }
        line.Append("  ");
        for (size_t j = 0; j < 16; ++j) {
            if (j < rest) {
                const unsigned char c = bytes[offset + j];
                line.AppendChar(std::isprint(c) ? static_cast<char>(c) : '.');
            } else {
                line.AppendChar(' ');
            }
        }
        ArrayAppend<String>(lines, std::move(line));
    }
    return lines;
}

// Writes 36 characters, or 38 with braces, plus a terminator. A smaller buffer receives a cut but
// terminated text.
void GuidToString(const GUID& g, char* out, size_t size, bool braces)
{
    if (out == nullptr || size == 0) {
        return;
    }
    std::snprintf(out, size, "%s%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x%s", braces ? "{" : "", g.data1,
                  g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
                  g.data4[7], braces ? "}" : "");
}

// size counts wide characters, not bytes; the full text with braces needs 39.
void GuidToString(const GUID& g, wchar_t* out, size_t size, bool braces)
{
    if (out == nullptr || size == 0) {
        return;
    }
    std::swprintf(out, size, L"%ls%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x%ls", braces ? L"{" : L"", g.data1,
                  g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
                  g.data4[7], braces ? L"}" : L"");
}

void GuidToString(const GUID& guid, String& out, bool braces)
{
    char text[48];
    GuidToString(guid, text, sizeof(text), braces);
    out.Assign(text);
}

void GuidToString(const GUID& guid, WString& out, bool braces)
{
    wchar_t text[48];
    GuidToString(guid, text, sizeof(text) / sizeof(text[0]), braces);
    out.Assign(text, static_cast<uint32_t>(std::wcslen(text)));
}

void ToUpper(char* text)
{
    for (; text != nullptr && *text != '\0'; ++text) {
        *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
    }
}

void ToLower(char* text)
{
    for (; text != nullptr && *text != '\0'; ++text) {
        *text = static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
    }
}

void ToUpperW(wchar_t* text)
{
    for (; text != nullptr && *text != L'\0'; ++text) {
        *text = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(*text)));
    }
}

void ToLowerW(wchar_t* text)
{
    for (; text != nullptr && *text != L'\0'; ++text) {
        *text = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(*text)));
    }
}

// Reads the text from its end, so the last character is bit 0 of words[0]: "110" gives 6. Any
// character but '0' sets its bit, positions beyond the text are 0, and surplus leading characters
// are ignored.
void BitsFromString(const String& text, uint32_t* words, size_t wordCount)
{
    const uint64_t length = text.Length();
    for (size_t w = 0; w < wordCount; ++w) {
        uint32_t word = 0;
        for (uint32_t b = 0; b < 32; ++b) {
            const uint64_t i = uint64_t(w) * 32 + b;
            if (i < length && text[static_cast<uint32_t>(length - 1 - i)] != '0') {
                word |= uint32_t(1) << b;
            }
        }
        words[w] = word;
    }
}

// The current length of text decides how many digits are written, so it must be sized beforehand.
// The value 6 in a four-character string gives "0110". Characters beyond the last word are left as
// they were.
void BitsToString(const uint32_t* words, size_t wordCount, String& text)
{
    // Data comes before Length because it may replace attached text by an owned copy.
    char* data = text.Data();
    const uint64_t length = text.Length();
    for (uint64_t i = 0; data != nullptr && i < length && i < uint64_t(wordCount) * 32; ++i) {
        const bool set = ((words[i / 32] >> (i % 32)) & 1u) != 0;
        data[length - 1 - i] = set ? '1' : '0';
    }
}

// A size of 0 yields null without allocating, matching Realloc, which frees the block and returns
// null for a new size of 0.
void* JSAllocator::Malloc(size_t size)
{
    return size == 0 ? nullptr : MallocOrThrow(size);
}

void* JSAllocator::Realloc(void* block, size_t /*oldSize*/, size_t newSize)
{
    if (newSize == 0) {
        SafeFree(block);
        return nullptr;
    }
    return ReallocOrThrow(block, newSize);
}

void JSAllocator::Free(void* block)
{
    SafeFree(block);
}

} // namespace zqsrv
