#pragma once

#include <cstddef>

// The one Base64 codec (RFC 4648 alphabet, "=" padding, no line breaks on output). Two
// readers of outside text use it with different rules for white space, so the rule is
// the caller's; everything else (alphabet, at most two "=" and nothing of the alphabet
// after one, no byte above 127) is the same for both. Plain functions on caller memory:
// the wrappers keep their own allocation and result conventions.
class CBase64
{
public:
    CBase64() = delete;

    enum class Rule {
        // " " only directly before "\n", "\r\n" or the end of the text; a "\r" that does
        // not start "\r\n" is invalid (the common layer's texts).
        SpacesBeforeLineEnds,
        // " " and "\t" before "\r", "\n" or the end of the text; "\r" and "\n" are each a
        // line end (the in-house libraries' texts).
        BlanksBeforeLineEnds,
    };

    // 4 characters per started group of 3 bytes; false when that does not fit a size_t.
    static bool encodedLength(size_t dataLength, size_t& length);
    // Writes encodedLength characters to out, no terminating zero.
    static void encode(const unsigned char* data, size_t dataLength, char* out);

    // Checks the text under the rule; true with the size of its decoding (0 for a text of
    // only white space), false when it is not Base64.
    static bool decodedLength(const char* text, size_t textLength, Rule rule, size_t& length);
    // Decodes a text that decodedLength accepted under some rule into out, which holds
    // room for that length; answers the bytes written.
    static size_t decode(const char* text, size_t textLength, unsigned char* out);
};
