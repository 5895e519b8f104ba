/*
 * Turns a text into Base64 of its bytes, a check value and a four-byte mask, and back again. Both
 * directions share one layout for n text bytes: the text at 0, the check value at n with its low
 * byte first, the mask at n + 4. The mask bytes stay unmasked, since the way back needs them
 * before it can read anything else.
 */
#include "ccredentialscrambler.h"

#include "cglobal.h"

#include <openssl/crypto.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kCheckSeed = 5381u;
constexpr uint32_t kCheckFactor = 33u;
constexpr size_t kTrailer = 8; // check value and mask bytes

uint32_t checkValue(const unsigned char* bytes, size_t n)
{
    // Unsigned arithmetic wraps modulo 2^32, so long texts are fine. The single byte 65 gives 5381
    // * 33 + 65 = 177638.
    uint32_t value = kCheckSeed;
    for (size_t i = 0; i < n; ++i) {
        value = value * kCheckFactor + bytes[i];
    }
    return value;
}

// Walks backwards from the last masked byte (just before the mask) to the first,
// cycling through the four mask bytes; applying it twice restores the bytes.
void applyMask(unsigned char* buffer, size_t total)
{
    const unsigned char* mask = buffer + total - 4;
    size_t k = 0;
    // With a total of 13 the mask sits at 9 to 12: byte 8 takes mask[0], byte 5 takes mask[3] and
    // byte 4 takes mask[0] again.
    for (size_t pos = total - 4; pos-- > 0;) {
        buffer[pos] ^= mask[k];
        k = (k + 1) % 4;
    }
}

} // namespace

int CCredentialScrambler::randomNonZeroByte()
{
    int value = 0;
    do {
        value = std::rand();
    } while ((value & 0xFF) == 0);
    return value;
}

char* CCredentialScrambler::scrambleText(const char* text)
{
    if (text == nullptr || *text == '\0') {
        return nullptr;
    }
    const size_t n = std::strlen(text);
    const size_t total = n + kTrailer;
    auto* work = static_cast<unsigned char*>(std::malloc(total));
    if (work == nullptr) {
        return nullptr;
    }
    std::memcpy(work, text, n);
    // Computed over the clear text, so it must come before applyMask().
    const uint32_t check = checkValue(work, n);
    for (size_t i = 0; i < 4; ++i) {
        work[n + i] = static_cast<unsigned char>(check >> (8 * i));
        work[n + 4 + i] = static_cast<unsigned char>(randomNonZeroByte() & 0xFF);
    }
    applyMask(work, total);
    char* scrambled = CGlobal::base64EncodeToText(work, total, nullptr);
    OPENSSL_cleanse(work, total);
    std::free(work);
    return scrambled;
}

char* CCredentialScrambler::unscrambleText(const char* scrambled)
{
    if (scrambled == nullptr) {
        return nullptr;
    }
    size_t m = 0;
    unsigned char* buffer =
        CGlobal::base64DecodeToBuffer(reinterpret_cast<const unsigned char*>(scrambled), std::strlen(scrambled), &m);
    if (buffer == nullptr) {
        return nullptr;
    }
    if (m < kTrailer) {
        OPENSSL_cleanse(buffer, m);
        std::free(buffer);
        return nullptr;
    }
    applyMask(buffer, m);
    const size_t n = m - kTrailer;
    // Has to be read after unmasking and before the trailer is zeroed below.
    uint32_t stored = 0;
    for (size_t i = 0; i < 4; ++i) {
        stored |= static_cast<uint32_t>(buffer[n + i]) << (8 * i);
    }
    // The zeroed trailer also terminates the text.
    std::memset(buffer + n, 0, kTrailer);
    if (checkValue(buffer, n) != stored) {
        OPENSSL_cleanse(buffer, m);
        std::free(buffer);
        return nullptr;
    }
    return reinterpret_cast<char*>(buffer);
}
