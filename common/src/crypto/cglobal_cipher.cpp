/*
 * Converts between clear bytes, AES-CBC cipher text, hex text and Base64. Encryption lays the
 * input into a padded work buffer and sends it through a single cipher pass with OpenSSL's own
 * padding off; the text-level functions add the hex coding around it. AES-256 decryption takes the
 * reverse path and then deals with the padding. Lengths travel as in-out arguments that are
 * rewritten along the way, so a wipe guard must take its size before the next step changes it. The
 * Base64 functions stand apart and work by a size query followed by the real call.
 */
#include "cglobal.h"

#include "cbase64.h"
#include "clogger.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr int kBlock = 16;
constexpr int kAes128KeyBytes = 16;
constexpr int kAes256KeyBytes = 32;
// Both formats pad the AES-256 plain text to whole 32-byte units.
constexpr qint64 kAes256Unit = 32;

const unsigned char kZeroIv[kBlock] = {};

// Key bytes from the leading hex digits of a key text; digits beyond its end count as 0.
void keyFromText(const QByteArray& keyText, unsigned char* key, int size)
{
    for (int i = 0; i < size; ++i) {
        // Digits are taken in pairs, high one first: "a1b" fills a two-byte key with 0xa1 and
        // 0xb0. Digits beyond 2 * size are not read.
        const int hi = 2 * i < keyText.size() ? CGlobal::hexDigitValue(keyText.at(2 * i)) : 0;
        const int lo = 2 * i + 1 < keyText.size() ? CGlobal::hexDigitValue(keyText.at(2 * i + 1)) : 0;
        key[i] = static_cast<unsigned char>((hi << 4) | lo);
    }
}

CGlobal::ByteBuffer allocBytes(qint64 size)
{
    // The limit keeps the spare byte added below from wrapping size_t. The memory comes
    // uninitialised, so callers must fill whatever they go on to read.
    if (size < 0 || static_cast<quint64>(size) > static_cast<quint64>(SIZE_MAX) - 1) {
        return nullptr;
    }
    return CGlobal::ByteBuffer(new (std::nothrow) unsigned char[static_cast<size_t>(size) + 1]);
}

// Frees the cipher context on every path.
struct ContextGuard
{
    // Null when memory runs out, which runCipher() tests for; freeing a null context does nothing.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~ContextGuard() { EVP_CIPHER_CTX_free(ctx); }
};

// Clears key bytes and plain work buffers before they are released.
struct Wipe
{
    // Not owned. Declare a Wipe after the buffer it covers: locals are destroyed in reverse order,
    // so the bytes are cleared before the buffer is freed. The size is fixed when the guard is
    // built.
    void* data;
    size_t size;
    ~Wipe()
    {
        if (data != nullptr) {
            OPENSSL_cleanse(data, size);
        }
    }
};

using InitFn = bool (*)(const unsigned char*, CGlobal::CipherContext*);
using StepFn = CGlobal::ByteBuffer (*)(CGlobal::CipherContext*, const unsigned char*, int&);

// Runs one whole-buffer pass; the buffer length must fit an int and be whole blocks.
CGlobal::ByteBuffer runCipher(InitFn init, StepFn step, const unsigned char* key, const unsigned char* input,
                              qint64 length)
{
    // Leaves room for the extra block that bufferStep() adds to its output, and lets the length
    // fit the int below.
    if (length > INT_MAX - kBlock) {
        return nullptr;
    }
    ContextGuard guard;
    if (guard.ctx == nullptr || !init(key, guard.ctx)) {
        return nullptr;
    }
    int len = static_cast<int>(length);
    CGlobal::ByteBuffer out = step(guard.ctx, input, len);
    // With padding off the cipher holds back an incomplete last block, so 40 bytes in give 32 out.
    // The difference shows that the input was not whole blocks.
    if (out && len != static_cast<int>(length)) {
        OPENSSL_cleanse(out.get(), static_cast<size_t>(length));
        return nullptr;
    }
    return out;
}

// Lays the plain bytes at offset into total bytes of fill and encrypts the whole.
CGlobal::ByteBuffer encryptFramed(InitFn init, const QByteArray& keyText, int keyBytes, const unsigned char* plain,
                                  qint64 n, qint64 offset, qint64 total, int fill)
{
    // Sized for the larger key; for AES-128 just the first 16 bytes are filled and used.
    unsigned char key[kAes256KeyBytes];
    Wipe keyWipe{key, sizeof key};
    keyFromText(keyText, key, keyBytes);
    CGlobal::ByteBuffer work = allocBytes(total);
    if (!work) {
        return nullptr;
    }
    Wipe workWipe{work.get(), static_cast<size_t>(total)};
    // The fill lands in front of offset and behind the text, so this one call writes both the
    // leading pad-count block and the tail padding of the AES-128 format. The AES-256 format
    // passes 0 for both offset and fill.
    std::memset(work.get(), fill, static_cast<size_t>(total));
    if (n > 0) {
        std::memcpy(work.get() + offset, plain, static_cast<size_t>(n));
    }
    return runCipher(init, &CGlobal::encryptBufferStep, key, work.get(), total);
}

bool initContext(const EVP_CIPHER* cipher, bool encrypt, const unsigned char* key, EVP_CIPHER_CTX* ctx)
{
    // The reset drops an earlier cipher and key, so a context can be used again.
    if (ctx == nullptr || key == nullptr || EVP_CIPHER_CTX_reset(ctx) != 1) {
        return false;
    }
    const int rc = encrypt ? EVP_EncryptInit_ex(ctx, cipher, nullptr, key, kZeroIv)
                           : EVP_DecryptInit_ex(ctx, cipher, nullptr, key, kZeroIv);
    return rc == 1;
}

CGlobal::ByteBuffer bufferStep(bool encrypt, EVP_CIPHER_CTX* ctx, const unsigned char* input, int& length)
{
    if (ctx == nullptr || input == nullptr || length < 0 || length > INT_MAX - kBlock) {
        return nullptr;
    }
    // The update may write up to one block more than it is given.
    CGlobal::ByteBuffer out = allocBytes(static_cast<qint64>(length) + kBlock);
    if (!out) {
        return nullptr;
    }
    // With null arguments the context keeps its cipher and key and starts over from the IV it was
    // set up with, so each call is a message of its own and chains nothing from the one before.
    const int restart = encrypt ? EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nullptr)
                                : EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nullptr);
    // The callers frame their own data. With padding on, decryption would hold back the last block
    // for a final call, and none is made here.
    if (restart != 1 || EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
        return nullptr;
    }
    int written = 0;
    const int rc = encrypt ? EVP_EncryptUpdate(ctx, out.get(), &written, input, length)
                           : EVP_DecryptUpdate(ctx, out.get(), &written, input, length);
    if (rc != 1) {
        OPENSSL_cleanse(out.get(), static_cast<size_t>(length) + kBlock);
        return nullptr;
    }
    length = written;
    return out;
}

} // namespace

int CGlobal::hexDigitValue(char c)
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
    // Anything but a hex digit counts as 0 and raises no error; a caller that cares must check the
    // text first.
    return 0;
}

char CGlobal::hexDigitChar(int value)
{
    // The mask lets hexEncode() pass a whole byte for the low digit: 0x3A gives 'a'.
    return "0123456789abcdef"[value & 0xF];
}

CGlobal::CharBuffer CGlobal::hexEncode(const unsigned char* bytes, qint64& length)
{
    // The upper limit keeps 2 * n + 1 within qint64. Zero bytes are valid and give an empty
    // string.
    if (length < 0 || (length > 0 && bytes == nullptr) || length > (LLONG_MAX - 1) / 2) {
        return nullptr;
    }
    const qint64 n = length;
    CharBuffer out(new (std::nothrow) char[static_cast<size_t>(2 * n) + 1]);
    if (!out) {
        return nullptr;
    }
    for (qint64 i = 0; i < n; ++i) {
        out[2 * i] = hexDigitChar(bytes[i] >> 4);
        out[2 * i + 1] = hexDigitChar(bytes[i]);
    }
    out[2 * n] = '\0';
    // Length changes from bytes to digits, without the terminator; on failure it keeps its old
    // value.
    length = 2 * n;
    return out;
}

CGlobal::ByteBuffer CGlobal::hexDecode(const char* chars, qint64& length)
{
    if (length < 0 || (length > 1 && chars == nullptr)) {
        return nullptr;
    }
    // An odd last digit is ignored: 5 characters give 2 bytes.
    const qint64 n = length / 2;
    ByteBuffer out = allocBytes(n);
    if (!out) {
        return nullptr;
    }
    for (qint64 i = 0; i < n; ++i) {
        out[i] = static_cast<unsigned char>((hexDigitValue(chars[2 * i]) << 4) | hexDigitValue(chars[2 * i + 1]));
    }
    length = n;
    return out;
}

bool CGlobal::initCipherContextAes128Encrypt(const unsigned char* key, CipherContext* ctx)
{
    return initContext(EVP_aes_128_cbc(), true, key, ctx);
}

bool CGlobal::initCipherContextAes128Decrypt(const unsigned char* key, CipherContext* ctx)
{
    return initContext(EVP_aes_128_cbc(), false, key, ctx);
}

bool CGlobal::initCipherContextAes256Encrypt(const unsigned char* key, CipherContext* ctx)
{
    return initContext(EVP_aes_256_cbc(), true, key, ctx);
}

bool CGlobal::initCipherContextAes256Decrypt(const unsigned char* key, CipherContext* ctx)
{
    return initContext(EVP_aes_256_cbc(), false, key, ctx);
}

CGlobal::ByteBuffer CGlobal::encryptBufferStep(CipherContext* ctx, const unsigned char* input, int& length)
{
    return bufferStep(true, ctx, input, length);
}

CGlobal::ByteBuffer CGlobal::decryptBufferStep(CipherContext* ctx, const unsigned char* input, int& length)
{
    return bufferStep(false, ctx, input, length);
}

bool CGlobal::encryptAes128(const unsigned char* plain, const QByteArray& keyText, ByteBuffer& out, qint64& length)
{
    const qint64 n = length;
    if (plain == nullptr || n < 0 || n > INT_MAX - 2 * kBlock) {
        return false;
    }
    // The peer reads the pad count from the leading block.
    const qint64 pad = (n % kBlock) != 0 ? kBlock - (n % kBlock) : 0;
    // 20 bytes give pad 12 and total 48: sixteen bytes of value 12, the text, then twelve more
    // bytes of 12. 32 bytes give pad 0 and also total 48, with a leading block of zeros.
    const qint64 total = kBlock + n + pad;
    ByteBuffer cipher = encryptFramed(&CGlobal::initCipherContextAes128Encrypt, keyText, kAes128KeyBytes, plain, n,
                                      kBlock, total, static_cast<int>(pad));
    if (!cipher) {
        return false;
    }
    // Assigned last, so a failure leaves the caller's out and length as they were.
    out = std::move(cipher);
    length = total;
    return true;
}

bool CGlobal::encryptAes256(const unsigned char* plain, const QByteArray& keyText, ByteBuffer& out, qint64& length)
{
    const qint64 n = length;
    if (plain == nullptr || n < 0 || n > INT_MAX - 2 * kAes256Unit) {
        // Arguments refused here clear out and length, whereas a failure in the cipher pass leaves
        // both untouched.
        out.reset();
        length = 0;
        return false;
    }
    // Always at least one zero byte, which ends the text when it is decrypted.
    const qint64 total = n + kAes256Unit - (n % kAes256Unit);
    // Offset 0 and fill 0 put the text first and zeros behind it: 5 bytes grow to 32, and 32 bytes
    // grow to 64.
    ByteBuffer cipher =
        encryptFramed(&CGlobal::initCipherContextAes256Encrypt, keyText, kAes256KeyBytes, plain, n, 0, total, 0);
    if (!cipher) {
        return false;
    }
    out = std::move(cipher);
    length = total;
    return true;
}

bool CGlobal::decryptAes256(const unsigned char* cipher, const QByteArray& keyText, ByteBuffer& out, qint64& length)
{
    const qint64 n = length;
    // encryptAes256() produces positive multiples of 32 bytes, so other lengths are refused before
    // any work is done.
    if (cipher == nullptr || n <= 0 || (n % kAes256Unit) != 0 || n > INT_MAX - kBlock) {
        out.reset();
        length = 0;
        return false;
    }
    unsigned char key[kAes256KeyBytes];
    Wipe keyWipe{key, sizeof key};
    keyFromText(keyText, key, kAes256KeyBytes);

    ByteBuffer plain = runCipher(&CGlobal::initCipherContextAes256Decrypt, &CGlobal::decryptBufferStep, key, cipher, n);
    if (!plain) {
        return false;
    }
    Wipe plainWipe{plain.get(), static_cast<size_t>(n)};
    qint64 keep = n;
    const unsigned char last = plain[n - 1];
    // A last byte of 1 to 31 is taken as a count of bytes to drop: 32 bytes ending in 5 keep 27.
    // Zero padding ends in 0 and stays in the result, where decryptHexText() cuts the text at it
    // and importKey() checks it. At least one byte remains, since n is 32 or more.
    if (last >= 1 && last <= 31) {
        keep -= last;
    }
    // The kept part needs a buffer of its own, because plainWipe clears the decrypted one on
    // return.
    ByteBuffer copy = allocBytes(keep);
    if (!copy) {
        return false;
    }
    std::memcpy(copy.get(), plain.get(), static_cast<size_t>(keep));
    out = std::move(copy);
    length = keep;
    return true;
}

// Answers 0 for success and 1 for failure, the reverse of the bool from encryptToHexText().
int CGlobal::encryptAes128ToHexText(const QString& plain, QString& out, const QString& keyText)
{
    if (keyText.isEmpty()) {
        return 1;
    }
    QByteArray bytes = plain.toLatin1();
    // The guard holds a raw pointer into the array, so bytes must not be resized or reassigned
    // while it lives.
    Wipe bytesWipe{bytes.data(), static_cast<size_t>(bytes.size())};
    ByteBuffer cipher;
    qint64 length = bytes.size();
    if (!encryptAes128(reinterpret_cast<const unsigned char*>(bytes.constData()), keyText.toUtf8(), cipher, length)) {
        NUV_INFO(QStringLiteral("Data encryption failed"));
        return 1;
    }
    if (length <= 0 || (length % kBlock) != 0) {
        NUV_INFO(QStringLiteral("Encrypted data size %1").arg(length));
        NUV_ERROR(QStringLiteral("Data encryption success but either empty string is returned or return string size "
                                 "is not multiple of 16"));
        return 1;
    }
    NUV_INFO(QStringLiteral("Data encryption success return buffer size is %1").arg(length));
    // Here length turns from cipher bytes into hex digits, 48 into 96.
    CharBuffer hex = hexEncode(cipher.get(), length);
    if (!hex) {
        NUV_INFO(QStringLiteral("Memory allocation failed"));
        return 1;
    }
    out = QString::fromLatin1(hex.get(), static_cast<int>(length));
    return 0;
}

bool CGlobal::encryptToHexText(const QString& plain, const QString& keyText, QString& out, bool inputIsHex)
{
    QByteArray input = plain.toUtf8();
    Wipe inputWipe{input.data(), static_cast<size_t>(input.size())};
    ByteBuffer bytes;
    qint64 length = input.size();
    const unsigned char* data = reinterpret_cast<const unsigned char*>(input.constData());
    // Hex input is turned back into bytes first, so a 64-digit key is encrypted as 32 bytes and
    // not as 64 characters; hexDecode() adjusts length to match.
    if (inputIsHex) {
        bytes = hexDecode(input.constData(), length);
        if (!bytes) {
            NUV_INFO(QStringLiteral("Encryption failed"));
            return false;
        }
        data = bytes.get();
    }
    // Must be built before encryptAes256() replaces length with the larger cipher size, or it
    // would clear past the end of bytes. For plain text input the pointer is null and there is
    // nothing to clear.
    Wipe bytesWipe{bytes.get(), static_cast<size_t>(bytes ? length : 0)};

    ByteBuffer cipher;
    if (!encryptAes256(data, keyText.toUtf8(), cipher, length)) {
        NUV_INFO(QStringLiteral("Encryption failed"));
        return false;
    }
    CharBuffer hex = hexEncode(cipher.get(), length);
    if (!hex) {
        NUV_ERROR(QStringLiteral("Failure while hex encoding the data"));
        return false;
    }
    out = QString::fromLatin1(hex.get(), static_cast<int>(length));
    return true;
}

bool CGlobal::decryptHexText(const QString& cipher, const QString& keyText, QString& out, bool hexOutput)
{
    const QByteArray chars = cipher.toLatin1();
    qint64 length = chars.size();
    ByteBuffer bytes = hexDecode(chars.constData(), length);
    if (!bytes) {
        NUV_ERROR(QStringLiteral("Failure while hex decoding the data"));
        return false;
    }
    ByteBuffer plain;
    if (!decryptAes256(bytes.get(), keyText.toUtf8(), plain, length) || !plain) {
        NUV_INFO(QStringLiteral("Decryption failed."));
        return false;
    }
    // Takes the byte count now, because hexEncode() doubles length in the hex branch.
    Wipe plainWipe{plain.get(), static_cast<size_t>(length)};
    if (hexOutput) {
        CharBuffer hex = hexEncode(plain.get(), length);
        if (!hex) {
            NUV_INFO(QStringLiteral("Encoding data failed"));
            return false;
        }
        Wipe hexWipe{hex.get(), static_cast<size_t>(length)};
        out = QString::fromLatin1(hex.get(), static_cast<int>(length));
        return true;
    }
    // The first zero byte ends the text: "hello" was padded to 32 bytes, and the zero at offset 5
    // gives a text length of 5.
    const void* zero = std::memchr(plain.get(), 0, static_cast<size_t>(length));
    const qint64 textLength = zero != nullptr ? static_cast<const unsigned char*>(zero) - plain.get() : length;
    out = QString::fromUtf8(reinterpret_cast<const char*>(plain.get()), static_cast<int>(textLength));
    return true;
}

// ---- Base64 ----

int CGlobal::base64Encode(unsigned char* buffer, size_t capacity, size_t* outLength, const unsigned char* data,
                          size_t dataLength)
{
    if (outLength == nullptr) {
        return -1;
    }
    // Tested before the buffer, so an empty input succeeds even without one.
    if (dataLength == 0) {
        *outLength = 0;
        return 0;
    }
    size_t length = 0;
    // SIZE_MAX is refused so that adding the terminator cannot wrap.
    if (data == nullptr || !CBase64::encodedLength(dataLength, length) || length == SIZE_MAX) {
        return -1;
    }
    const size_t needed = length + 1;
    // Doubles as the size query: a missing or too small buffer answers -1 and reports the size
    // needed with the terminator. On success the reported length leaves the terminator out, so 5
    // bytes ask for 9 and then report 8.
    if (buffer == nullptr || capacity < needed) {
        *outLength = needed;
        return -1;
    }
    CBase64::encode(data, dataLength, reinterpret_cast<char*>(buffer));
    buffer[length] = '\0';
    *outLength = length;
    return 0;
}

int CGlobal::base64Decode(unsigned char* buffer, size_t capacity, size_t* outLength, const unsigned char* text,
                          size_t textLength)
{
    if (outLength == nullptr) {
        return -1;
    }
    const char* chars = reinterpret_cast<const char*>(text);
    size_t needed = 0;
    // Invalid text answers -1 without touching outLength; a caller that set it to 0 can so tell it
    // from a buffer that is too small.
    if (!CBase64::decodedLength(chars, textLength, CBase64::Rule::SpacesBeforeLineEnds, needed)) {
        return -1;
    }
    if (needed == 0) {
        *outLength = 0;
        return 0;
    }
    if (buffer == nullptr || capacity < needed) {
        *outLength = needed;
        return -1;
    }
    *outLength = CBase64::decode(chars, textLength, buffer);
    return 0;
}

char* CGlobal::base64EncodeToText(const unsigned char* data, size_t dataLength, const char* prefix)
{
    if (dataLength == 0) {
        return nullptr;
    }
    size_t needed = 0;
    // The query is expected to answer -1; a size still at 0 means a real failure, such as null
    // data.
    if (base64Encode(nullptr, 0, &needed, data, dataLength) != -1 || needed == 0) {
        return nullptr;
    }
    const size_t prefixLength = prefix != nullptr ? std::strlen(prefix) : 0;
    if (prefixLength > SIZE_MAX - needed) {
        return nullptr;
    }
    // The size needed already counts the terminator, so prefix and encoded text fit exactly. The
    // caller releases the result with free().
    char* out = static_cast<char*>(std::malloc(prefixLength + needed));
    if (out == nullptr) {
        return nullptr;
    }
    if (prefixLength > 0) {
        std::memcpy(out, prefix, prefixLength);
    }
    size_t written = 0;
    if (base64Encode(reinterpret_cast<unsigned char*>(out) + prefixLength, needed, &written, data, dataLength) != 0) {
        std::free(out);
        return nullptr;
    }
    return out;
}

unsigned char* CGlobal::base64DecodeToBuffer(const unsigned char* text, size_t textLength, size_t* outLength)
{
    if (outLength == nullptr) {
        return nullptr;
    }
    size_t needed = 0;
    const int query = base64Decode(nullptr, 0, &needed, text, textLength);
    if (query != 0 && needed == 0) {
        return nullptr; // invalid text
    }
    // Valid text that decodes to nothing still gets a real pointer and length 0, because null
    // stands for failure.
    auto* out = static_cast<unsigned char*>(std::malloc(needed > 0 ? needed : 1));
    if (out == nullptr) {
        return nullptr;
    }
    size_t written = 0;
    if (needed > 0 && base64Decode(out, needed, &written, text, textLength) != 0) {
        std::free(out);
        return nullptr;
    }
    *outLength = written;
    return out;
}
