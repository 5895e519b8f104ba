/*
 * Converts between bytes and padded Base64 text in buffers the caller provides. Each direction
 * takes two steps: the length function sizes the output, then the conversion fills it without
 * checking any bound. For decoding, decodedLength also does all the validation; decode skips what
 * it does not know, so it must only see text that decodedLength accepted.
 */
#include "cbase64.h"

#include <cstdint>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for everything outside the alphabet, pads and white space included. 'b' gives 1 + 26 =
// 27 and '0' gives 52.
int valueOf(unsigned char c)
{
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

// A tab is a blank only under the BlanksBeforeLineEnds rule; under the other one it is an invalid
// character.
bool isBlank(char c, CBase64::Rule rule)
{
    return c == ' ' || (c == '\t' && rule == CBase64::Rule::BlanksBeforeLineEnds);
}

// The length of the line end at text[i], 0 when there is none (a lone "\r" under the
// strict rule is none).
size_t lineEndAt(const char* text, size_t length, size_t i, CBase64::Rule rule)
{
    if (text[i] == '\n') {
        return 1;
    }
    if (text[i] != '\r') {
        return 0;
    }
    if (i + 1 < length && text[i + 1] == '\n') {
        return 2;
    }
    return rule == CBase64::Rule::BlanksBeforeLineEnds ? 1 : 0;
}

} // namespace

bool CBase64::encodedLength(size_t dataLength, size_t& length)
{
    // Rounds up without adding to dataLength first, which could overflow: 4 bytes give 2 groups
    // and so 8 characters. No room for a closing zero is counted.
    const size_t groups = dataLength / 3 + (dataLength % 3 != 0 ? 1 : 0);
    if (groups > SIZE_MAX / 4) {
        return false;
    }
    length = groups * 4;
    return true;
}

void CBase64::encode(const unsigned char* data, size_t dataLength, char* out)
{
    size_t i = 0;
    for (; i + 3 <= dataLength; i += 3) {
        // Three bytes become four indexes of six bits: "Man" gives 19, 22, 5 and 46, which is
        // "TWFu".
        const uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        *out++ = kAlphabet[(v >> 18) & 0x3F];
        *out++ = kAlphabet[(v >> 12) & 0x3F];
        *out++ = kAlphabet[(v >> 6) & 0x3F];
        *out++ = kAlphabet[v & 0x3F];
    }
    const size_t rest = dataLength - i;
    if (rest > 0) {
        // The missing bytes count as zero bits: "M" alone gives "TQ==", and two bytes give three
        // characters and one pad.
        const uint32_t v = (uint32_t(data[i]) << 16) | (rest == 2 ? uint32_t(data[i + 1]) << 8 : 0u);
        *out++ = kAlphabet[(v >> 18) & 0x3F];
        *out++ = kAlphabet[(v >> 12) & 0x3F];
        *out++ = rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=';
        *out++ = '=';
    }
}

bool CBase64::decodedLength(const char* text, size_t textLength, Rule rule, size_t& length)
{
    if (text == nullptr && textLength > 0) {
        return false;
    }
    size_t counted = 0;
    size_t pads = 0;
    size_t i = 0;
    while (i < textLength) {
        const char c = text[i];
        if (const size_t end = lineEndAt(text, textLength, i, rule)) {
            i += end;
            continue;
        }
        if (isBlank(c, rule)) {
            size_t j = i;
            while (j < textLength && isBlank(text[j], rule)) {
                ++j;
            }
            // A run of blanks must reach a line end or the end of the text, so blanks ahead of
            // characters on a line are refused as well.
            if (j < textLength && lineEndAt(text, textLength, j, rule) == 0) {
                return false; // a blank inside a line
            }
            i = j;
            continue;
        }
        if (c == '=') {
            // At most two pads, and after the first one only pads, line ends and allowed blanks
            // may follow.
            if (++pads > 2) {
                return false;
            }
        } else if (valueOf(static_cast<unsigned char>(c)) < 0 || pads > 0) {
            return false;
        }
        // Pads are counted as characters and taken off at the end: "TQ==" counts 4, which makes 3
        // bytes, less 2 pads is 1.
        ++counted;
        ++i;
    }
    // Six bits a character, in a form that cannot overflow.
    length = counted == 0 ? 0 : 6 * (counted / 8) + (6 * (counted % 8) + 7) / 8 - pads;
    return true;
}

// Returns the number of bytes written, which for text without pads can be less than decodedLength
// gave: "TQ" is sized as 2 but gives 1.
size_t CBase64::decode(const char* text, size_t textLength, unsigned char* out)
{
    uint32_t bits = 0;
    int held = 0;
    size_t written = 0;
    for (size_t i = 0; i < textLength; ++i) {
        const int v = valueOf(static_cast<unsigned char>(text[i]));
        if (v < 0) {
            continue; // white space and pads, checked by decodedLength
        }
        // Fewer than 8 bits wait before each character, so at most 13 matter here and the mask
        // only drops bits already written. Bits left over at the end are discarded.
        bits = ((bits << 6) | static_cast<uint32_t>(v)) & 0xFFFFFF;
        held += 6;
        if (held >= 8) {
            held -= 8;
            out[written++] = static_cast<unsigned char>(bits >> held);
        }
    }
    return written;
}
