#pragma once

// Hides a credential held in memory: the text bytes and a check value, masked with
// four random non-zero bytes that travel with them, as Base64 text. Not a cipher
// (there is no key); the check value makes a damaged or foreign value come back as
// null instead of as a wrong credential. Results are malloc'd; the caller frees them.
class CCredentialScrambler
{
public:
    CCredentialScrambler() = delete;

    // Null for a null or empty text, or when memory runs out.
    static char* scrambleText(const char* text);
    // Null for null input, invalid Base64, a value shorter than 8 bytes or a bad check.
    static char* unscrambleText(const char* scrambled);
    // rand() until its low byte is not zero; the caller uses that low byte.
    static int randomNonZeroByte();
};
