/*
 * Holds one X.509 certificate with its public key and, optionally, the matching private key, and
 * runs RSA encryption, signing, verification and chain validation on them through OpenSSL. Both
 * certificate imports end in processCertificate, which checks the key type and fills the shared
 * members that the queries and crypto calls read. A private key arrives with its certificate in a
 * PFX or is added afterwards by ImportPrivateKey, which needs the certificate to be loaded first.
 * An object takes one certificate in its lifetime, since nothing but the destructor releases it.
 */
#include "zqcrypto.h"

#include "zqdebuglog.h"
#include "zqrc.h"
#include "zqtruststore.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>

namespace zqsrv {
namespace crypto {

namespace {

// One-line names: ", " between components, "=" without blanks.
constexpr unsigned long kNameFlags = XN_FLAG_SEP_CPLUS_SPC | ASN1_STRFLGS_DUMP_UNKNOWN | ASN1_STRFLGS_DUMP_DER |
                                     ASN1_STRFLGS_ESC_2253 | ASN1_STRFLGS_ESC_CTRL | ASN1_STRFLGS_ESC_MSB |
                                     ASN1_STRFLGS_ESC_QUOTE | ASN1_STRFLGS_UTF8_CONVERT;
// The printed text is compared as well as logged: processCertificate matches subject with issuer,
// and issuer with the default issuer name, as strings. Another flag set would change that text, so
// the assertion pins the combined value.
static_assert(kNameFlags == 0x2031F, "name print flags");

std::string nameText(const X509_NAME* name)
{
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) {
        return std::string();
    }
    X509_NAME_print_ex(bio, name, 0, kNameFlags);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    // The pointer refers to memory the BIO owns, so the text has to be copied before BIO_free. A
    // name that prints nothing gives an empty string.
    std::string text(data != nullptr && n > 0 ? data : "", n > 0 ? static_cast<size_t>(n) : 0);
    BIO_free(bio);
    return text;
}

// An explicit encoding is returned as it is. Otherwise the ten characters of the PEM marker must
// stand at offset 0; text ahead of the marker, or input shorter than ten bytes, counts as DER.
// Callers reject null data beforehand because memcmp reads it.
int detectEncoding(const void* data, size_t length, int encoding)
{
    if (encoding != ENCODING_DETECT) {
        return encoding;
    }
    return length >= 10 && std::memcmp(data, "-----BEGIN", 10) == 0 ? ENCODING_PEM : ENCODING_DER;
}

// Owns its three OpenSSL handles. The certificate and public key are set together, so one is never
// present without the other, and a private key is stored only next to a certificate.
class PublicKeyImpl : public PublicKeyContext::ImplBase
{
public:
    ~PublicKeyImpl() override { unload(); }

    int ImportCertificate(const void* data, size_t length, int encoding) override
    {
        if (m_certificate != nullptr) {
            return ZQSRV_RC_InvalidOperation;
        }
        // The upper bound keeps the cast to int below positive; BIO_new_mem_buf treats a negative
        // length as a request to measure a null-terminated string.
        if (data == nullptr || length == 0 || length > 0x7FFFFFFF) {
            return ZQSRV_RC_InvalidDataFormat;
        }
        X509* cert = nullptr;
        if (detectEncoding(data, length, encoding) == ENCODING_PEM) {
            BIO* bio = BIO_new_mem_buf(data, static_cast<int>(length));
            cert = bio != nullptr ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
            BIO_free(bio);
        } else {
            // d2i_X509 moves the pointer it is given past the parsed bytes, hence the local copy.
            const unsigned char* p = static_cast<const unsigned char*>(data);
            cert = d2i_X509(nullptr, &p, static_cast<long>(length));
        }
        if (cert == nullptr) {
            DebugPrint(ZQ_DBG_ERROR, "crypto::ImportCertificate: X509 parse failed\n");
            DebugPrintCryptoErrorMsg("crypto::ImportCertificate");
            return ZQSRV_RC_InvalidDataFormat;
        }
        // Ownership of cert passes on here whatever the result, so it must not be freed
        // afterwards.
        return processCertificate(cert);
    }

    int ReservedA() override { return ZQSRV_RC_Success; }
    int ImportNamedCertificate(const char*) override { return ZQSRV_RC_NotSupported; }
    int ReservedB() override { return ZQSRV_RC_Success; }
    int ImportSmartCard() override { return ZQSRV_RC_NotSupported; }

    // Loads certificate and private key from one PKCS #12 container, which has to be DER. Both
    // slots must still be empty, so it cannot follow a successful ImportCertificate.
    int ImportPFX(const void* data, size_t length, const char* password, int encoding) override
    {
        if (m_certificate != nullptr || m_privateKey != nullptr) {
            return ZQSRV_RC_InvalidOperation;
        }
        if (data == nullptr || length == 0 || length > 0x7FFFFFFF ||
            detectEncoding(data, length, encoding) != ENCODING_DER) {
            return ZQSRV_RC_InvalidDataFormat;
        }
        BIO* bio = BIO_new_mem_buf(data, static_cast<int>(length));
        PKCS12* p12 = bio != nullptr ? d2i_PKCS12_bio(bio, nullptr) : nullptr;
        BIO_free(bio);
        if (p12 == nullptr) {
            DebugPrint(ZQ_DBG_ERROR, "crypto::ImportPFX: d2i_PKCS12_bio failed\n");
            DebugPrintCryptoErrorMsg("crypto::ImportPFX");
            return ZQSRV_RC_InvalidDataFormat;
        }
        EVP_PKEY* key = nullptr;
        X509* cert = nullptr;
        STACK_OF(X509)* chain = nullptr;
        const int parsed = PKCS12_parse(p12, password, &key, &cert, &chain);
        PKCS12_free(p12);
        // Additional certificates in the container are dropped; only the one belonging to the
        // private key is kept. Freeing a null chain is harmless.
        sk_X509_pop_free(chain, X509_free);
        if (parsed != 1) {
            DebugPrint(ZQ_DBG_ERROR, "crypto::ImportPFX: PKCS12_parse failed\n");
            DebugPrintCryptoErrorMsg("crypto::ImportPFX");
            EVP_PKEY_free(key);
            X509_free(cert);
            return ZQSRV_RC_InvalidDataFormat;
        }
        // PKCS12_parse returns as cert the certificate that corresponds to the private key, so a
        // container whose certificates match no key stops here. This is also why no separate key
        // match check follows.
        if (cert == nullptr) {
            DebugPrint(ZQ_DBG_ERROR, "crypto::ImportPFX: No certificate found\n");
            EVP_PKEY_free(key);
            return ZQSRV_RC_InvalidDataFormat;
        }
        // On failure cert has already been freed by processCertificate, which leaves only the key
        // to release.
        const int rc = processCertificate(cert);
        if (rc != 0) {
            EVP_PKEY_free(key);
            return rc;
        }
        m_privateKey = key;
        return ZQSRV_RC_Success;
    }

    // Adds the private key for a certificate imported earlier. The stored public key is the sign
    // that a certificate is there, and a key already present is not replaced.
    int ImportPrivateKey(const void* data, size_t length, const char* password, int encoding) override
    {
        if (m_publicKey == nullptr || m_privateKey != nullptr) {
            return ZQSRV_RC_InvalidOperation;
        }
        if (data == nullptr || length == 0) {
            return ZQSRV_RC_InvalidDataFormat;
        }
        const bool pem = detectEncoding(data, length, encoding) == ENCODING_PEM;
        // The decoder never prompts: without a password an encrypted key simply fails.
        EVP_PKEY* key = nullptr;
        // The key type and structure are left null, so the decoder accepts any it knows;
        // EVP_PKEY_KEYPAIR asks for a key with its private part.
        OSSL_DECODER_CTX* dctx = OSSL_DECODER_CTX_new_for_pkey(&key, pem ? "PEM" : "DER", nullptr, nullptr,
                                                               EVP_PKEY_KEYPAIR, nullptr, nullptr);
        bool ok = dctx != nullptr;
        if (ok && password != nullptr) {
            ok = OSSL_DECODER_CTX_set_passphrase(dctx, reinterpret_cast<const unsigned char*>(password),
                                                 std::strlen(password)) == 1;
        }
        const unsigned char* p = static_cast<const unsigned char*>(data);
        size_t left = length;
        ok = ok && OSSL_DECODER_from_data(dctx, &p, &left) == 1 && key != nullptr;
        OSSL_DECODER_CTX_free(dctx);
        if (!ok) {
            DebugPrint(ZQ_DBG_ERROR, "crypto::ImportPrivateKey: PKCS #8 import failed\n");
            DebugPrintCryptoErrorMsg("crypto::ImportPrivateKey");
            EVP_PKEY_free(key);
            return ZQSRV_RC_InvalidDataFormat;
        }
        // Compares the public half of the new key with the certificate. Without it, signatures
        // made with m_privateKey could fail to verify against m_publicKey.
        if (m_certificate == nullptr || X509_check_private_key(m_certificate, key) != 1) {
            DebugPrint(ZQ_DBG_ERROR, "crypto::ImportPrivateKey: Private key doesn't match certificate\n");
            DebugPrintCryptoErrorMsg("crypto::ImportPrivateKey");
            EVP_PKEY_free(key);
            return ZQSRV_RC_InvalidDataFormat;
        }
        m_privateKey = key;
        return ZQSRV_RC_Success;
    }

    bool HasCertificate() const override { return m_certificate != nullptr; }
    bool HasPublicKey() const override { return m_publicKey != nullptr; }
    bool HasPrivateKey() const override { return m_privateKey != nullptr; }
    uint32_t GetKeyType() const override { return m_keyType; }

    // Reports how the issuer signed the certificate, which is independent of GetKeyType: an RSA
    // certificate may carry an ECDSA signature. Either output pointer may be null. Both outputs
    // are filled even without a certificate, and an algorithm not listed yields SIG_OTHER with
    // digest 0 and still succeeds.
    int GetSignatureAlgorithm(int* scheme, uint32_t* digest) const override
    {
        int s = SIG_OTHER;
        uint32_t d = 0;
        if (m_certificate == nullptr) {
            if (scheme != nullptr) {
                *scheme = s;
            }
            if (digest != nullptr) {
                *digest = d;
            }
            return ZQSRV_RC_GeneralFailure;
        }
        switch (X509_get_signature_nid(m_certificate)) {
        case NID_sha1WithRSAEncryption:
            s = SIG_RSA_PKCS1, d = ALG_SHA1;
            break;
        case NID_sha256WithRSAEncryption:
            s = SIG_RSA_PKCS1, d = ALG_SHA256;
            break;
        case NID_sha384WithRSAEncryption:
            s = SIG_RSA_PKCS1, d = ALG_SHA384;
            break;
        case NID_sha512WithRSAEncryption:
            s = SIG_RSA_PKCS1, d = ALG_SHA512;
            break;
        case NID_md5WithRSAEncryption:
            s = SIG_RSA_PKCS1, d = ALG_MD5;
            break;
        case NID_ecdsa_with_SHA1:
            s = SIG_ECDSA, d = ALG_SHA1;
            break;
        case NID_ecdsa_with_SHA256:
            s = SIG_ECDSA, d = ALG_SHA256;
            break;
        case NID_ecdsa_with_SHA384:
            s = SIG_ECDSA, d = ALG_SHA384;
            break;
        case NID_ecdsa_with_SHA512:
            s = SIG_ECDSA, d = ALG_SHA512;
            break;
        case NID_rsassaPss:
            // The PSS identifier does not name a hash; that sits in the algorithm parameters,
            // which are not read here, so the digest stays 0.
            s = SIG_RSA_PSS, d = 0;
            break;
        default:
            break;
        }
        if (scheme != nullptr) {
            *scheme = s;
        }
        if (digest != nullptr) {
            *digest = d;
        }
        return ZQSRV_RC_Success;
    }

    // Supports the usual two calls: with a null or short buffer it stores the needed size and
    // returns InvalidSize. For a 900-byte certificate and *length of 512, *length becomes 900 and
    // nothing is written to the buffer. ENCODING_DETECT is refused, as the format must be
    // explicit.
    int ExportCertificate(uint8_t* buffer, size_t* length, int format) const override
    {
        if (format != ENCODING_DER) {
            return ZQSRV_RC_InvalidDataFormat;
        }
        if (m_certificate == nullptr || length == nullptr) {
            return ZQSRV_RC_GeneralFailure;
        }
        const int needed = i2d_X509(m_certificate, nullptr);
        if (needed <= 0) {
            return ZQSRV_RC_GeneralFailure;
        }
        if (buffer == nullptr || *length < static_cast<size_t>(needed)) {
            *length = static_cast<size_t>(needed);
            return ZQSRV_RC_InvalidSize;
        }
        // i2d_X509 advances the pointer it writes through, so it gets a copy of buffer.
        unsigned char* p = buffer;
        i2d_X509(m_certificate, &p);
        *length = static_cast<size_t>(needed);
        return ZQSRV_RC_Success;
    }

    // The handles stay owned by this object and are freed with it, so callers must not free them;
    // one who needs a handle longer has to take a reference of its own.
    X509* GetCertificateObject() const override { return m_certificate; }
    EVP_PKEY* GetPrivateKey() const override { return m_privateKey; }
    bool IsSelfSigned() const override { return m_selfSigned; }
    bool IsDefaultCertificate() const override { return m_defaultCertificate; }

    int ValidateCertificate() override
    {
        if (m_certificate == nullptr) {
            return ZQSRV_RC_GeneralFailure;
        }
        // Tested before the self-signed case, so a certificate that is both is reported as the
        // default one. Neither case reaches the trust store.
        if (m_defaultCertificate) {
            return ZQSRV_RC_DefaultCertificate;
        }
        if (m_selfSigned) {
            return ZQSRV_RC_SelfSignedCertificate;
        }
        // The local shared_ptr keeps this TrustStore alive until verification has finished, even
        // if the current one is replaced meanwhile.
        const std::shared_ptr<const TrustStore> trust = TrustStore::current();
        X509_STORE_CTX* ctx = trust != nullptr ? X509_STORE_CTX_new() : nullptr;
        // Starts as failure, so a missing trust store or a failed allocation is reported as an
        // invalid chain.
        int rc = ZQSRV_RC_CertificateChainInvalid;
        if (ctx != nullptr) {
            // No untrusted certificates are passed, so any intermediate has to come from the trust
            // store. X509_verify_cert can also return a negative value, hence the comparison with
            // 1.
            if (X509_STORE_CTX_init(ctx, trust->store(), m_certificate, nullptr) == 1 && X509_verify_cert(ctx) == 1) {
                rc = ZQSRV_RC_Success;
            } else {
                DebugPrintX509StoreErrorMsg(ctx, "crypto::ValidateCertificate");
            }
        }
        DebugPrintCryptoErrorMsg("crypto::ValidateCertificate");
        X509_STORE_CTX_free(ctx);
        return rc;
    }

    int Encrypt(const void* data, size_t length, uint8_t* out, size_t* outLength) override
    {
        return rsaCrypt(m_publicKey, true, data, length, out, outLength);
    }

    int Decrypt(const void* data, size_t length, uint8_t* out, size_t* outLength) override
    {
        return rsaCrypt(m_privateKey, false, data, length, out, outLength);
    }

    // An upper bound for the signature buffer. For RSA it is the modulus size, 256 bytes for a
    // 2048-bit key; for P-384 it is the largest DER encoding, 104 bytes, and an actual signature
    // may be shorter. Without a key it is 0.
    size_t GetSignatureSize() const override
    {
        return m_publicKey != nullptr ? static_cast<size_t>(EVP_PKEY_get_size(m_publicKey)) : 0;
    }

    // Signs a digest the caller has already computed; nothing is hashed here. On entry
    // *signatureLength is the buffer size, on success the bytes written. A null signature only
    // asks OpenSSL for the size needed.
    int SignMsgDigest(uint32_t id, const uint8_t* digest, size_t length, uint8_t* signature,
                      size_t* signatureLength) override
    {
        if (m_privateKey == nullptr) {
            return ZQSRV_RC_InvalidOperation;
        }
        if (signatureLength == nullptr) {
            return ZQSRV_RC_InvalidParameter;
        }
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, m_privateKey, nullptr);
        bool ok = ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1 && setRsaDigest(ctx, m_privateKey, id);
        // Works on a copy, so the caller's length is unchanged when signing fails.
        size_t n = *signatureLength;
        ok = ok && EVP_PKEY_sign(ctx, signature, &n, digest, length) == 1;
        EVP_PKEY_CTX_free(ctx);
        if (!ok) {
            DebugPrintCryptoErrorMsg("crypto::SignMsgDigest");
            return ZQSRV_RC_GeneralFailure;
        }
        *signatureLength = n;
        return ZQSRV_RC_Success;
    }

    // Setup errors, such as an unknown digest id with an RSA key, give the same IncorrectSignature
    // as a mismatch; only a missing public key is told apart.
    int VerifyMsgDigest(uint32_t id, const uint8_t* digest, size_t length, const uint8_t* signature,
                        size_t signatureLength) override
    {
        if (m_publicKey == nullptr) {
            return ZQSRV_RC_InvalidOperation;
        }
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, m_publicKey, nullptr);
        const bool ok = ctx != nullptr && EVP_PKEY_verify_init(ctx) == 1 && setRsaDigest(ctx, m_publicKey, id) &&
                        EVP_PKEY_verify(ctx, signature, signatureLength, digest, length) == 1;
        EVP_PKEY_CTX_free(ctx);
        DebugPrintCryptoErrorMsg("crypto::VerifyMsgDigest");
        return ok ? ZQSRV_RC_Success : ZQSRV_RC_IncorrectSignature;
    }

private:
    // Keys restricted to RSA-PSS have a different base id and are not RSA here, so
    // processCertificate rejects them.
    static bool isRsa(EVP_PKEY* key) { return EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA; }

    // Selects PKCS #1 v1.5 and the hash for RSA, where the hash identifier becomes part of the
    // signed block and the digest length has to fit it. For other keys id is ignored and the
    // digest is used as given. Must run after the sign or verify init, because the settings belong
    // to that operation.
    static bool setRsaDigest(EVP_PKEY_CTX* ctx, EVP_PKEY* key, uint32_t id)
    {
        if (!isRsa(key)) {
            return true;
        }
        const EVP_MD* md = GetMsgDigestType(id);
        return md != nullptr && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
               EVP_PKEY_CTX_set_signature_md(ctx, md) == 1;
    }

    // Shared by Encrypt, with the public key, and Decrypt, with the private key. No padding is
    // set, so OpenSSL's default for RSA, PKCS #1 v1.5, applies: it takes 11 bytes, leaving a
    // 2048-bit key at most 256 - 11 = 245 bytes of input. *outLength holds the buffer size on
    // entry and changes only on success.
    static int rsaCrypt(EVP_PKEY* key, bool encrypt, const void* data, size_t length, uint8_t* out, size_t* outLength)
    {
        if (key == nullptr) {
            return ZQSRV_RC_InvalidOperation;
        }
        if (!isRsa(key)) {
            return ZQSRV_RC_NotSupported;
        }
        if (outLength == nullptr) {
            return ZQSRV_RC_InvalidParameter;
        }
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
        const unsigned char* in = static_cast<const unsigned char*>(data);
        size_t n = *outLength;
        bool ok = ctx != nullptr;
        if (encrypt) {
            ok = ok && EVP_PKEY_encrypt_init(ctx) == 1 && EVP_PKEY_encrypt(ctx, out, &n, in, length) == 1;
        } else {
            ok = ok && EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_decrypt(ctx, out, &n, in, length) == 1;
        }
        EVP_PKEY_CTX_free(ctx);
        if (!ok) {
            DebugPrintCryptoErrorMsg(encrypt ? "crypto::Encrypt" : "crypto::Decrypt");
            return ZQSRV_RC_GeneralFailure;
        }
        *outLength = n;
        return ZQSRV_RC_Success;
    }

    // Takes ownership of cert.
    int processCertificate(X509* cert)
    {
        // Returns a reference of its own, which has to be freed separately from the certificate.
        EVP_PKEY* key = X509_get_pubkey(cert);
        if (key == nullptr) {
            X509_free(cert);
            DebugPrintCryptoErrorMsg("crypto::ProcessCertificate");
            return ZQSRV_RC_InvalidDataFormat;
        }
        uint32_t type = 0;
        if (isRsa(key)) {
            // The size is in bytes: 128, 256 and 512 stand for 1024, 2048 and 4096 bits. A
            // 3072-bit key gives 384, matches no case and is refused below.
            switch (EVP_PKEY_get_size(key)) {
            case 128:
                type = ALG_RSA1024;
                break;
            case 256:
                type = ALG_RSA2048;
                break;
            case 512:
                type = ALG_RSA4096;
                break;
            default:
                break;
            }
        } else if (EVP_PKEY_get_base_id(key) == EVP_PKEY_EC) {
            char group[64] = "";
            if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof(group), nullptr) == 1 &&
                OBJ_sn2nid(group) == NID_secp384r1) {
                type = ALG_EC_P384;
            }
        }
        if (type == 0) {
            DebugPrint(ZQ_DBG_ERROR, "crypto::ProcessCertificate: Unknown public key type\n");
            EVP_PKEY_free(key);
            X509_free(cert);
            return ZQSRV_RC_InvalidAlgorithm;
        }
        const std::string subject = nameText(X509_get_subject_name(cert));
        const std::string issuer = nameText(X509_get_issuer_name(cert));
        DebugPrint(ZQ_DBG_DETAIL, "crypto::ProcessCertificate: Subject: %s, Issuer: %s\n", subject.c_str(),
                   issuer.c_str());
        // Members are assigned only after the checks have passed, so a rejected certificate leaves
        // the object empty and another import can be tried.
        m_certificate = cert;
        m_publicKey = key;
        m_keyType = type;
        // Decided by the printed names alone; no signature is verified at this point.
        m_selfSigned = subject == issuer;
        const std::string defaultIssuer = GetDefaultIssuerName();
        // With no default issuer name configured, no certificate counts as the default one.
        m_defaultCertificate = !defaultIssuer.empty() && issuer == defaultIssuer;
        return ZQSRV_RC_Success;
    }

    void unload()
    {
        // The OpenSSL free functions accept null, so a partly filled or empty object needs no
        // checks.
        X509_free(m_certificate);
        EVP_PKEY_free(m_publicKey);
        EVP_PKEY_free(m_privateKey);
        m_certificate = nullptr;
        m_publicKey = nullptr;
        m_privateKey = nullptr;
    }

    X509* m_certificate = nullptr;
    bool m_selfSigned = false;
    bool m_defaultCertificate = false;
    uint32_t m_keyType = 0;
    EVP_PKEY* m_publicKey = nullptr;
    EVP_PKEY* m_privateKey = nullptr;
};

} // namespace

// PublicKeyImpl is local to this source file, so the rest of the program reaches it only through
// the ImplBase interface.
PublicKeyContext::PublicKeyContext() : m_impl(new PublicKeyImpl) {}

PublicKeyContext::~PublicKeyContext() = default;

} // namespace crypto
} // namespace zqsrv
