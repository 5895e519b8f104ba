/*
 * Turns raw bytes into hexadecimal text and back, and makes random text by passing OpenSSL's
 * random bytes through the same encoder. The high four bits come first in both directions, so
 * decoding undoes encoding.
 */
#include "hextext.h"

#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace ombrix {

namespace {

// Gives 0 to 15 for a digit of either case and -1 otherwise, which the decoder tests as a negative
// number.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::string toHex(const unsigned char* data, size_t n)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += hex[data[i] >> 4];
        out += hex[data[i] & 15];
    }
    return out;
}

std::string randomHex(size_t bytes)
{
    std::vector<unsigned char> raw(bytes);
    if (RAND_bytes(raw.data(), static_cast<int>(bytes)) != 1) {
        throw std::runtime_error("no random bytes");
    }
    return toHex(raw.data(), raw.size());
}

bool fromHex(const std::string& text, std::string& out)
{
    out.clear();
    if (text.size() % 2 != 0) {
        return false;
    }
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        // For "a7" the digits are 10 and 7, and 10 * 16 + 7 = 167 is the byte 0xa7.
        out += static_cast<char>(high * 16 + low);
    }
    return true;
}

} // namespace ombrix
