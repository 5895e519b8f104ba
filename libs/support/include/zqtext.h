#pragma once

#include "zqbuffer.h"
#include "zqstring.h"

#include <cstddef>
#include <cstdint>

namespace zqsrv {

// ---- Base64 (RFC 4648 alphabet, "=" padding, no line breaks on output) ----

// prefix (may be null) followed by the encoding of n bytes, newly allocated
// (free with SafeFree, or WipeAndFree when it carries a secret); n = 0 gives null.
char* EncodeBase64(const void* data, size_t n, const char* prefix = nullptr);

// 0 with the decoded bytes and their count in *written; -1 on malformed text or
// a missing or too small output, with the size needed in *written for the latter.
int DecodeBase64ToBuffer(const char* text, size_t textLength, uint8_t* out, size_t outSize, size_t* written);

// Newly allocated decoded bytes (followed by one NUL that is not counted), or
// null for malformed text or an empty result.
uint8_t* DecodeBase64(const char* text, size_t* decodedLength);

// ---- Hex dump ----

// One line per 16 bytes: offset, the bytes in hex ("-" before the ninth) and as
// characters. format is the offset's printf form, "%04llX: " when null.
Buffer HexDumpLines(const void* data, size_t length, const char* offsetFormat = nullptr);

// ---- GUID text ----

struct GUID
{
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

// 36 characters, 38 with braces; size is the room in characters.
void GuidToString(const GUID& guid, char* out, size_t size, bool braces);
void GuidToString(const GUID& guid, wchar_t* out, size_t size, bool braces);
void GuidToString(const GUID& guid, String& out, bool braces);
void GuidToString(const GUID& guid, WString& out, bool braces);

// ---- Case (in place) ----

void ToUpper(char* text);
void ToLower(char* text);
void ToUpperW(wchar_t* text);
void ToLowerW(wchar_t* text);

// ---- Bit strings ----

// Bit i of the word array is the character i places from the text's end
// ("0" or past the text's start gives 0, any other character 1).
void BitsFromString(const String& text, uint32_t* words, size_t wordCount);
// Writes "1"/"0" into the existing text from its end backwards, stopping at its start.
void BitsToString(const uint32_t* words, size_t wordCount, String& text);

// ---- Allocator of the JSON reader ----

class JSAllocator
{
public:
    static const bool kNeedFree = true;
    void* Malloc(size_t size);
    void* Realloc(void* block, size_t oldSize, size_t newSize);
    static void Free(void* block);
};

} // namespace zqsrv
