/*
 * Runs a P-384 ECDH key agreement through OpenSSL and turns the shared secret into a symmetric
 * key. The order is SetCurve, then GenerateKeyPair and ImportPeerPublicKey in either order, then
 * ComputeSharedSecret, then DeriveKey; a step whose input is absent returns InvalidOperation.
 * Neither key can be replaced once set, so each agreement needs a new object.
 */
#include "zqcrypto.h"

#include "zqdebuglog.h"
#include "zqmemory.h"
#include "zqrc.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

namespace zqsrv {
namespace crypto {

namespace {

class ECDHImpl : public ECDH::ImplBase
{
public:
    ~ECDHImpl() override
    {
        // Freeing a null key does nothing, so an object abandoned halfway is handled as well.
        EVP_PKEY_free(m_ours);
        EVP_PKEY_free(m_peer);
        SecureFill(m_secret, sizeof(m_secret));
    }

    int SetCurve(uint32_t id) override
    {
        if (id != ALG_ECDH_P384) {
            return ZQSRV_RC_GeneralFailure;
        }
        m_curve = NID_secp384r1;
        return ZQSRV_RC_Success;
    }

    int GenerateKeyPair() override
    {
        // A second pair is refused: it would leak the first and no longer match a public key
        // already exported.
        if (m_curve == 0 || m_ours != nullptr) {
            return ZQSRV_RC_InvalidOperation;
        }
        m_ours = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384");
        if (m_ours == nullptr) {
            DebugPrintCryptoErrorMsg("crypto::ECDHImpl::GenerateKeyPair");
            return ZQSRV_RC_GeneralFailure;
        }
        return ZQSRV_RC_Success;
    }

    int ReservedUnsupportedA() override { return ZQSRV_RC_NotSupported; }
    int ReservedStatus() override { return 129; }

    // On entry length holds the buffer's capacity, on success the bytes written. An uncompressed
    // P-384 point takes 1 + 48 + 48 = 97 bytes.
    int ExportOurPublicKey(uint8_t* buffer, size_t* length) override
    {
        if (m_ours == nullptr) {
            return ZQSRV_RC_InvalidOperation;
        }
        if (length == nullptr) {
            return ZQSRV_RC_InvalidParameter;
        }
        size_t needed = 0;
        // With a null buffer this call only reports the size needed.
        if (EVP_PKEY_get_octet_string_param(m_ours, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0, &needed) != 1) {
            DebugPrintCryptoErrorMsg("crypto::ECDHImpl::ExportOurPublicKey");
            return ZQSRV_RC_GeneralFailure;
        }
        if (buffer == nullptr || *length < needed) {
            return ZQSRV_RC_BufferTooSmall;
        }
        if (EVP_PKEY_get_octet_string_param(m_ours, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, buffer, *length, &needed) !=
            1) {
            DebugPrintCryptoErrorMsg("crypto::ECDHImpl::ExportOurPublicKey");
            return ZQSRV_RC_GeneralFailure;
        }
        *length = needed;
        return ZQSRV_RC_Success;
    }

    int ReservedUnsupportedB() override { return ZQSRV_RC_NotSupported; }

    int ImportPeerPublicKey(const uint8_t* bytes, size_t length) override
    {
        if (m_curve == 0 || m_peer != nullptr) {
            return ZQSRV_RC_InvalidOperation;
        }
        if (bytes == nullptr || length == 0) {
            return ZQSRV_RC_GeneralFailure;
        }
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(SN_secp384r1), 0),
            OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<uint8_t*>(bytes), length),
            OSSL_PARAM_construct_end()};
        // Starts as null so that the error path can free it whichever step failed.
        EVP_PKEY* peer = nullptr;
        bool ok = ctx != nullptr && EVP_PKEY_fromdata_init(ctx) == 1 &&
                  EVP_PKEY_fromdata(ctx, &peer, EVP_PKEY_PUBLIC_KEY, params) == 1;
        EVP_PKEY_CTX_free(ctx);
        if (ok) {
            // A point off the curve would leak our key through the shared secret.
            EVP_PKEY_CTX* check = EVP_PKEY_CTX_new_from_pkey(nullptr, peer, nullptr);
            ok = check != nullptr && EVP_PKEY_public_check(check) == 1;
            EVP_PKEY_CTX_free(check);
        }
        if (!ok) {
            EVP_PKEY_free(peer);
            DebugPrintCryptoErrorMsg("crypto::ECDHImpl::ImportPeerPublicKey");
            return ZQSRV_RC_GeneralFailure;
        }
        // Stored only after the check passed, so a rejected key leaves the slot free for another
        // import.
        m_peer = peer;
        return ZQSRV_RC_Success;
    }

    int ComputeSharedSecret() override
    {
        if (m_ours == nullptr || m_peer == nullptr) {
            return ZQSRV_RC_InvalidOperation;
        }
        // Rounds bits up to bytes: (384 + 7) / 8 = 48, well within the 128-byte buffer.
        const size_t length = static_cast<size_t>((EVP_PKEY_get_bits(m_ours) + 7) / 8);
        if (length == 0 || length > sizeof(m_secret)) {
            return ZQSRV_RC_GeneralFailure;
        }
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, m_ours, nullptr);
        // Goes in as the capacity and comes back as the actual length of the secret.
        size_t n = sizeof(m_secret);
        const bool ok = ctx != nullptr && EVP_PKEY_derive_init(ctx) == 1 &&
                        EVP_PKEY_derive_set_peer(ctx, m_peer) == 1 && EVP_PKEY_derive(ctx, m_secret, &n) == 1;
        EVP_PKEY_CTX_free(ctx);
        if (!ok) {
            DebugPrintCryptoErrorMsg("crypto::ECDHImpl::ComputeSharedSecret");
            // A failed derivation may have left partial output behind.
            SecureFill(m_secret, sizeof(m_secret));
            return ZQSRV_RC_GeneralFailure;
        }
        m_secretLength = n;
        return ZQSRV_RC_Success;
    }

    int DeriveKey(uint32_t kind, SymmetricKey& key) override
    {
        // A length of 0 means that no secret has been computed yet.
        if (m_secretLength == 0) {
            return ZQSRV_RC_InvalidOperation;
        }
        // The qualifier is needed: a plain DeriveKey would find this two-argument member and not
        // compile.
        return crypto::DeriveKey(kind, m_secret, m_secretLength, key);
    }

private:
    // 0 means no curve chosen. Later steps only test for that, since they name P-384 themselves.
    int m_curve = 0;
    // Both keys are owned here and released by the destructor.
    EVP_PKEY* m_ours = nullptr;
    EVP_PKEY* m_peer = nullptr;
    uint8_t m_secret[128] = {};
    size_t m_secretLength = 0;
};

} // namespace

// Starts without curve or keys, so SetCurve has to be the first call.
ECDH::ECDH() : m_impl(new ECDHImpl) {}

ECDH::~ECDH() = default;

} // namespace crypto
} // namespace zqsrv
