/*
 * Implements AES keys and a cipher working in CBC or GCM mode on top of OpenSSL's EVP interface.
 * The key's algorithm id determines both its length and its mode, and the cipher refuses calls
 * meant for the other mode. SetKey prepares a context, and the four public operations then pass
 * through one shared routine that checks arguments, sets up the key and IV afresh, and processes
 * the whole message in one call. The cipher holds only a pointer to the key, so the key must
 * outlive its use there.
 */
#include "zqcrypto.h"

#include "zqdebuglog.h"
#include "zqmemory.h"
#include "zqrc.h"

#include <openssl/evp.h>

#include <climits>
#include <cstring>

namespace zqsrv {
namespace crypto {

namespace {

constexpr uint32_t kMaxKeyBytes = 32;

class SymmetricKeyImpl : public SymmetricKey::ImplBase
{
public:
    // Clears the whole array and not just m_length bytes, since a longer key may have been stored
    // before the algorithm changed.
    ~SymmetricKeyImpl() override { SecureFill(m_key, sizeof(m_key)); }

    int SetAlgorithm(uint32_t id) override
    {
        // The shift takes the field above bit 16 as a length in bits and divides it by 8 in one
        // step. A field of 256 gives 32 bytes, 128 gives 16, and anything below 8 gives 0 and is
        // rejected.
        const uint32_t length = id >> 19;
        if (length == 0 || length > kMaxKeyBytes) {
            // Never accept a key longer than the bytes it can hold.
            m_id = 0;
            m_length = 0;
            return ZQSRV_RC_InvalidAlgorithm;
        }
        m_id = id;
        m_length = length;
        return ZQSRV_RC_Success;
    }

    uint32_t GetAlgorithm() const override { return m_id; }
    uint32_t GetLength() const override { return m_length; }

    int Generate() override
    {
        if (m_length == 0) {
            return ZQSRV_RC_InvalidAlgorithm;
        }
        return GenerateRandomBytes(m_key, m_length);
    }

    // Reads exactly GetLength() bytes, so the algorithm must be set first and the source must be
    // at least that long. With no valid algorithm nothing is copied, yet the call succeeds.
    int Import(const uint8_t* bytes) override
    {
        if (bytes == nullptr) {
            return ZQSRV_RC_InvalidParameter;
        }
        std::memcpy(m_key, bytes, m_length);
        return ZQSRV_RC_Success;
    }

    // The buffer must hold GetLength() bytes; its size is not passed and so cannot be checked
    // here.
    int Export(uint8_t* buffer) const override
    {
        if (buffer == nullptr) {
            return ZQSRV_RC_InvalidParameter;
        }
        std::memcpy(buffer, m_key, m_length);
        return ZQSRV_RC_Success;
    }

    const uint8_t* GetKeyBytes() const override { return m_key; }
    int ReservedUnsupported() override { return ZQSRV_RC_NotSupported; }

private:
    uint32_t m_id = 0;
    uint32_t m_length = 0;
    uint8_t m_key[kMaxKeyBytes] = {};
};

bool isGcmKey(const SymmetricKey* key)
{
    // The second-lowest byte of the id selects the mode: 2 means GCM, and other values are handled
    // as CBC.
    return ((key->GetAlgorithm() >> 8) & 0xFF) == 2;
}

// The AES variant that matches the key's length, so no key byte is invented.
const EVP_CIPHER* cipherFor(const SymmetricKey* key, bool gcm)
{
    switch (key->GetLength()) {
    case 16:
        return gcm ? EVP_aes_128_gcm() : EVP_aes_128_cbc();
    case 24:
        return gcm ? EVP_aes_192_gcm() : EVP_aes_192_cbc();
    case 32:
        return gcm ? EVP_aes_256_gcm() : EVP_aes_256_cbc();
    // SetAlgorithm also accepts lengths such as 20 that AES does not have. They end here, and run
    // reports an invalid algorithm.
    default:
        return nullptr;
    }
}

class SymmetricCipherImpl : public SymmetricCipher::ImplBase
{
public:
    ~SymmetricCipherImpl() override { EVP_CIPHER_CTX_free(m_ctx); }

    // Stores the pointer without copying the key and reads the mode once. If the key's algorithm
    // changes mode later, SetKey must be called again. A null key is accepted and detaches the
    // current one.
    int SetKey(const SymmetricKey* key) override
    {
        EVP_CIPHER_CTX_free(m_ctx);
        m_ctx = nullptr;
        m_key = key;
        m_gcm = key != nullptr && isGcmKey(key);
        if (key == nullptr) {
            return ZQSRV_RC_Success;
        }
        m_ctx = EVP_CIPHER_CTX_new();
        return m_ctx != nullptr ? ZQSRV_RC_Success : ZQSRV_RC_GeneralFailure;
    }

    int Encrypt(const uint8_t* in, size_t inLength, uint8_t* out, size_t* outLength, const uint8_t* iv,
                size_t ivLength) override
    {
        // Without a key the call goes on to run, which reports an invalid operation rather than an
        // unsupported mode.
        if (m_key != nullptr && m_gcm) {
            return ZQSRV_RC_NotSupported;
        }
        return run(true, in, inLength, out, outLength, iv, ivLength, nullptr, 0);
    }

    int EncryptGcm(const uint8_t* in, size_t inLength, uint8_t* out, size_t* outLength, const uint8_t* iv,
                   size_t ivLength, uint8_t* tag, size_t tagLength) override
    {
        if (m_key != nullptr && !m_gcm) {
            return ZQSRV_RC_NotSupported;
        }
        return run(true, in, inLength, out, outLength, iv, ivLength, tag, tagLength);
    }

    int Decrypt(const uint8_t* in, size_t inLength, uint8_t* out, size_t* outLength, const uint8_t* iv,
                size_t ivLength) override
    {
        if (m_key != nullptr && m_gcm) {
            return ZQSRV_RC_NotSupported;
        }
        return run(false, in, inLength, out, outLength, iv, ivLength, nullptr, 0);
    }

    int DecryptGcm(const uint8_t* in, size_t inLength, uint8_t* out, size_t* outLength, const uint8_t* iv,
                   size_t ivLength, const uint8_t* tag, size_t tagLength) override
    {
        if (m_key != nullptr && !m_gcm) {
            return ZQSRV_RC_NotSupported;
        }
        return run(false, in, inLength, out, outLength, iv, ivLength, const_cast<uint8_t*>(tag), tagLength);
    }

private:
    // Logs the failure and hands back rc, so callers can report and return in one statement.
    int fail(const char* what, int rc = ZQSRV_RC_GeneralFailure)
    {
        DebugPrint(ZQ_DBG_ERROR, "crypto::SymmetricCipherImpl: %s\n", what);
        DebugPrintCryptoErrorMsg("crypto::SymmetricCipherImpl");
        return rc;
    }

    // On entry *outLength is the room in out; on success it becomes the number of bytes written,
    // and on failure it keeps its old value.
    int run(bool encrypt, const uint8_t* in, size_t inLength, uint8_t* out, size_t* outLength, const uint8_t* iv,
            size_t ivLength, uint8_t* tag, size_t tagLength)
    {
        if (m_key == nullptr || m_ctx == nullptr) {
            return ZQSRV_RC_InvalidOperation;
        }
        const EVP_CIPHER* cipher = cipherFor(m_key, m_gcm);
        if (cipher == nullptr) {
            return ZQSRV_RC_InvalidAlgorithm;
        }
        // EVP takes lengths as int, so the limit leaves space for the padding as well.
        if (outLength == nullptr || inLength > INT_MAX - 32 || (inLength > 0 && in == nullptr) || iv == nullptr) {
            return ZQSRV_RC_InvalidParameter;
        }
        // CBC reads a whole block of IV; GCM tags are 1..16 bytes.
        if (m_gcm ? (ivLength == 0 || ivLength > INT_MAX || tag == nullptr || tagLength == 0 || tagLength > 16)
                  : ivLength < 16) {
            return ZQSRV_RC_InvalidParameter;
        }
        // CBC encryption pads by up to a full block: 16 input bytes produce 32. The check asks for
        // the upper bound, so 20 bytes need room for 36 although 32 are written.
        const size_t needed = inLength + (m_gcm || !encrypt ? 0 : 16);
        if (*outLength < needed || (needed > 0 && out == nullptr)) {
            return ZQSRV_RC_BufferTooSmall;
        }
        // Selects the cipher alone at first, because the GCM IV length has to be set after the
        // cipher is known and before the IV is loaded.
        if (EVP_CipherInit_ex(m_ctx, cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1) {
            return fail("EVP_CipherInit_ex[1] failed");
        }
        if (m_gcm && EVP_CIPHER_CTX_ctrl(m_ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(ivLength), nullptr) != 1) {
            return fail("EVP_CTRL_GCM_SET_IVLEN failed");
        }
        if (EVP_CipherInit_ex(m_ctx, nullptr, nullptr, m_key->GetKeyBytes(), iv, encrypt ? 1 : 0) != 1) {
            return fail("EVP_CipherInit_ex[2] failed");
        }
        int n = 0;
        if (inLength > 0 && EVP_CipherUpdate(m_ctx, out, &n, in, static_cast<int>(inLength)) != 1) {
            return fail("EVP_CipherUpdate failed");
        }
        size_t produced = static_cast<size_t>(n);
        // The expected tag must be in place before the final call, which does the comparison.
        if (m_gcm && !encrypt &&
            EVP_CIPHER_CTX_ctrl(m_ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagLength), tag) != 1) {
            return fail("EVP_CTRL_GCM_SET_TAG failed");
        }
        int last = 0;
        // When a GCM tag does not match, out already holds decrypted bytes from the update step.
        // Callers must discard them on any error.
        if (EVP_CipherFinal_ex(m_ctx, out == nullptr ? nullptr : out + produced, &last) != 1) {
            return fail("EVP_CipherFinal_ex failed",
                        m_gcm && !encrypt ? ZQSRV_RC_IncorrectGcmTag : ZQSRV_RC_GeneralFailure);
        }
        produced += static_cast<size_t>(last);
        // The tag exists only once the final call has finished the encryption.
        if (m_gcm && encrypt &&
            EVP_CIPHER_CTX_ctrl(m_ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tagLength), tag) != 1) {
            return fail("EVP_CTRL_GCM_GET_TAG failed");
        }
        *outLength = produced;
        return ZQSRV_RC_Success;
    }

    bool m_gcm = false;
    const SymmetricKey* m_key = nullptr;
    EVP_CIPHER_CTX* m_ctx = nullptr;
};

} // namespace

// The result of SetAlgorithm is not reported here. After a rejected id the length is 0, which
// callers can query, and Generate then fails.
SymmetricKey::SymmetricKey(uint32_t id, bool /*keep*/) : m_impl(new SymmetricKeyImpl)
{
    // A new key holds no bytes to keep; they start cleared either way.
    m_impl->SetAlgorithm(id);
}

SymmetricKey::~SymmetricKey() = default;

// A failed SetKey leaves no context behind, so it shows up as an invalid operation on the first
// use.
SymmetricCipher::SymmetricCipher(const SymmetricKey* key) : m_impl(new SymmetricCipherImpl)
{
    if (key != nullptr) {
        m_impl->SetKey(key);
    }
}

SymmetricCipher::~SymmetricCipher() = default;

} // namespace crypto
} // namespace zqsrv
