#pragma once

#include <openssl/types.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Small wrappers over OpenSSL 3 with numeric algorithm identifiers. Every
// result is a ZQSRV_RC (zqrc.h). Each class is a handle over one implementation.
namespace zqsrv {
namespace crypto {

// Algorithm identifiers.
enum : uint32_t {
    ALG_SHA1 = 0xA00002,
    ALG_SHA256 = 0x1000002,
    ALG_SHA384 = 0x1800002,
    ALG_SHA512 = 0x2000002,
    ALG_KEYED = 0x100, // added by a MsgDigest made with a key (HMAC)
    ALG_HMAC_SHA1 = 0xA00102,
    ALG_HMAC_SHA256 = 0x1000102,
    ALG_HMAC_SHA384 = 0x1800102,
    ALG_HMAC_SHA512 = 0x2000102,
    ALG_MD5 = 0x800001, // reported for MD5-signed certificates only
    ALG_RSA1024 = 0x4000004,
    ALG_RSA2048 = 0x8000004,
    ALG_RSA4096 = 0x10000004,
    ALG_EC_P384 = 0x1808005,
    ALG_ECDH_P384 = 0x1808006,
    ALG_AES256_GCM = 0x1000203, // key length in bytes = id >> 19; bits 8..15 == 2 selects GCM
};

// Kinds of DeriveKey.
enum : uint32_t { DERIVE_COPY = 264, DERIVE_QMEX = 520 };

// Signature schemes of GetSignatureAlgorithm.
enum : int { SIG_OTHER = 0, SIG_RSA_PKCS1 = 4, SIG_ECDSA = 7, SIG_RSA_PSS = 260 };

// Encodings of imported data.
enum : int { ENCODING_DETECT = 0, ENCODING_DER = 1, ENCODING_PEM = 2 };

class SymmetricKey;

// Once per process; 0 when ready, -1 when not.
int Initialize();
int GenerateRandomBytes(void* buffer, size_t n);
// The digest of a (plain or keyed) digest identifier, else null.
const EVP_MD* GetMsgDigestType(uint32_t id);
int DeriveKey(uint32_t kind, const uint8_t* secret, size_t length, SymmetricKey& key);
int DeriveKey_QMEX(const uint8_t* secret, size_t length, uint8_t* out, size_t outLength);
// One-shot digest, keyed (HMAC) when a key is given.
int ComputeMsgDigest(uint32_t id, const void* data, size_t length, uint8_t* out, size_t outSize,
                     const void* key = nullptr, size_t keyLength = 0);

// SP 800-108 key derivation through OpenSSL's "KBKDF": mode "counter" or
// "feedback" (or "double-pipeline", which OpenSSL refuses), mac "HMAC", "CMAC",
// "KMAC128" or "KMAC256". salt, info and seed are optional. 0, -1 or -2.
int DeriveKeyKBKDF(const uint8_t* key, size_t keyLength, const uint8_t* salt, size_t saltLength, const uint8_t* info,
                   size_t infoLength, const uint8_t* seed, size_t seedLength, uint8_t* out, size_t outLength,
                   const char* digest, const char* mode, const char* mac);

// Drains OpenSSL's error queue into the debug log under the label.
void DebugPrintCryptoErrorMsg(const char* label);
void DebugPrintX509StoreErrorMsg(X509_STORE_CTX* storeContext, const char* label);
bool IsOpenSSL3();

// The configured CA files: the trust anchors of the controller and of every
// TLS peer, tried before the system's default paths. Fixed absolute paths;
// each is read (below NUV_ROOT when set) only when it exists.
std::vector<std::string> GetTrustedCAFiles();
void SetTrustedCAFiles(const std::vector<std::string>& files);
// Adds the certificates of every existing configured CA file to the store, and
// to cas when given (owned references). Unreadable entries are logged and skipped.
void LoadTrustedCAFiles(X509_STORE* store, STACK_OF(X509) * cas);

// One-line issuer name of the controller's factory default certificate.
std::string GetDefaultIssuerName();
void SetDefaultIssuerName(const std::string& name);

// ---- ECDH ----

class ECDH
{
public:
    class ImplBase
    {
    public:
        virtual ~ImplBase() = default;
        virtual int SetCurve(uint32_t id) = 0;
        virtual int GenerateKeyPair() = 0;
        virtual int ReservedUnsupportedA() = 0; // -4
        virtual int ReservedStatus() = 0;       // 129
        // *length: room in the buffer on entry, point length on return.
        virtual int ExportOurPublicKey(uint8_t* buffer, size_t* length) = 0;
        virtual int ReservedUnsupportedB() = 0; // -4
        virtual int ImportPeerPublicKey(const uint8_t* bytes, size_t length) = 0;
        virtual int ComputeSharedSecret() = 0;
        virtual int DeriveKey(uint32_t kind, SymmetricKey& key) = 0;
    };

    ECDH();
    ~ECDH();
    ECDH(const ECDH&) = delete;
    ECDH& operator=(const ECDH&) = delete;

    int SetCurve(uint32_t id) { return m_impl->SetCurve(id); }
    int GenerateKeyPair() { return m_impl->GenerateKeyPair(); }
    int ExportOurPublicKey(uint8_t* buffer, size_t* length) { return m_impl->ExportOurPublicKey(buffer, length); }
    int ImportPeerPublicKey(const uint8_t* bytes, size_t length) { return m_impl->ImportPeerPublicKey(bytes, length); }
    int ComputeSharedSecret() { return m_impl->ComputeSharedSecret(); }
    int DeriveKey(uint32_t kind, SymmetricKey& key) { return m_impl->DeriveKey(kind, key); }
    ImplBase* Impl() { return m_impl.get(); }

private:
    std::unique_ptr<ImplBase> m_impl;
};

// ---- Digests and HMAC ----

class MsgDigest
{
public:
    class ImplBase
    {
    public:
        virtual ~ImplBase() = default;
        virtual size_t GetSize() const = 0;
        virtual int Update(const void* data, size_t length) = 0;
        virtual int Finish(uint8_t* out, size_t outSize) = 0;
    };

    // Keyed (HMAC) when key is not null. An identifier outside the digest table
    // gives an unusable object whose operations fail.
    explicit MsgDigest(uint32_t id, const void* key = nullptr, size_t keyLength = 0);
    ~MsgDigest();
    MsgDigest(const MsgDigest&) = delete;
    MsgDigest& operator=(const MsgDigest&) = delete;

    uint32_t GetAlgorithm() const { return m_id; }
    size_t GetSize() const { return m_impl->GetSize(); }
    int Update(const void* data, size_t length) { return m_impl->Update(data, length); }
    int Finish(uint8_t* out, size_t outSize) { return m_impl->Finish(out, outSize); }

private:
    uint32_t m_id;
    std::unique_ptr<ImplBase> m_impl;
};

// ---- Certificates and key pairs ----

class PublicKeyContext
{
public:
    class ImplBase
    {
    public:
        virtual ~ImplBase() = default;
        virtual int ImportCertificate(const void* data, size_t length, int encoding) = 0;
        virtual int ReservedA() = 0; // 0
        virtual int ImportNamedCertificate(const char* name) = 0;
        virtual int ReservedB() = 0; // 0
        virtual int ImportSmartCard() = 0;
        virtual int ImportPFX(const void* data, size_t length, const char* password, int encoding) = 0;
        virtual int ImportPrivateKey(const void* data, size_t length, const char* password, int encoding) = 0;
        virtual bool HasCertificate() const = 0;
        virtual bool HasPublicKey() const = 0;
        virtual bool HasPrivateKey() const = 0;
        virtual uint32_t GetKeyType() const = 0;
        virtual int GetSignatureAlgorithm(int* scheme, uint32_t* digest) const = 0;
        // *length: room on entry, DER length on return (also when the room is short: -17).
        virtual int ExportCertificate(uint8_t* buffer, size_t* length, int format) const = 0;
        virtual X509* GetCertificateObject() const = 0;
        virtual EVP_PKEY* GetPrivateKey() const = 0;
        virtual bool IsSelfSigned() const = 0;
        virtual bool IsDefaultCertificate() const = 0;
        virtual int ValidateCertificate() = 0;
        // *outLength: room on entry, bytes written on return.
        virtual int Encrypt(const void* data, size_t length, uint8_t* out, size_t* outLength) = 0;
        virtual int Decrypt(const void* data, size_t length, uint8_t* out, size_t* outLength) = 0;
        virtual size_t GetSignatureSize() const = 0;
        virtual int SignMsgDigest(uint32_t id, const uint8_t* digest, size_t length, uint8_t* signature,
                                  size_t* signatureLength) = 0;
        virtual int VerifyMsgDigest(uint32_t id, const uint8_t* digest, size_t length, const uint8_t* signature,
                                    size_t signatureLength) = 0;
    };

    PublicKeyContext();
    ~PublicKeyContext();
    PublicKeyContext(const PublicKeyContext&) = delete;
    PublicKeyContext& operator=(const PublicKeyContext&) = delete;

    ImplBase* operator->() { return m_impl.get(); }
    const ImplBase* operator->() const { return m_impl.get(); }
    ImplBase* Impl() { return m_impl.get(); }

private:
    std::unique_ptr<ImplBase> m_impl;
};

// ---- AES ----

class SymmetricKey
{
public:
    class ImplBase
    {
    public:
        virtual ~ImplBase() = default;
        virtual int SetAlgorithm(uint32_t id) = 0;
        virtual uint32_t GetAlgorithm() const = 0;
        virtual uint32_t GetLength() const = 0;
        virtual int Generate() = 0;
        virtual int Import(const uint8_t* bytes) = 0;
        virtual int Export(uint8_t* buffer) const = 0;
        virtual const uint8_t* GetKeyBytes() const = 0;
        virtual int ReservedUnsupported() = 0; // -4
    };

    // A length above 32 bytes is refused: the key then has no algorithm and length 0.
    explicit SymmetricKey(uint32_t id = ALG_AES256_GCM, bool keep = false);
    ~SymmetricKey();
    SymmetricKey(const SymmetricKey&) = delete;
    SymmetricKey& operator=(const SymmetricKey&) = delete;

    int SetAlgorithm(uint32_t id) { return m_impl->SetAlgorithm(id); }
    uint32_t GetAlgorithm() const { return m_impl->GetAlgorithm(); }
    uint32_t GetLength() const { return m_impl->GetLength(); }
    int Generate() { return m_impl->Generate(); }
    int Import(const uint8_t* bytes) { return m_impl->Import(bytes); }
    int Export(uint8_t* buffer) const { return m_impl->Export(buffer); }
    const uint8_t* GetKeyBytes() const { return m_impl->GetKeyBytes(); }

private:
    std::unique_ptr<ImplBase> m_impl;
};

class SymmetricCipher
{
public:
    class ImplBase
    {
    public:
        virtual ~ImplBase() = default;
        virtual int SetKey(const SymmetricKey* key) = 0;
        // *outLength: room on entry (-18 when short), bytes produced on return.
        virtual int Encrypt(const uint8_t* in, size_t inLength, uint8_t* out, size_t* outLength, const uint8_t* iv,
                            size_t ivLength) = 0;
        virtual int EncryptGcm(const uint8_t* in, size_t inLength, uint8_t* out, size_t* outLength, const uint8_t* iv,
                               size_t ivLength, uint8_t* tag, size_t tagLength) = 0;
        virtual int Decrypt(const uint8_t* in, size_t inLength, uint8_t* out, size_t* outLength, const uint8_t* iv,
                            size_t ivLength) = 0;
        virtual int DecryptGcm(const uint8_t* in, size_t inLength, uint8_t* out, size_t* outLength, const uint8_t* iv,
                               size_t ivLength, const uint8_t* tag, size_t tagLength) = 0;
    };

    // The key is borrowed and must outlive the cipher.
    explicit SymmetricCipher(const SymmetricKey* key = nullptr);
    ~SymmetricCipher();
    SymmetricCipher(const SymmetricCipher&) = delete;
    SymmetricCipher& operator=(const SymmetricCipher&) = delete;

    int SetKey(const SymmetricKey* key) { return m_impl->SetKey(key); }
    int Encrypt(const uint8_t* in, size_t inLength, uint8_t* out, size_t* outLength, const uint8_t* iv, size_t ivLength)
    {
        return m_impl->Encrypt(in, inLength, out, outLength, iv, ivLength);
    }
    int EncryptGcm(const uint8_t* in, size_t inLength, uint8_t* out, size_t* outLength, const uint8_t* iv,
                   size_t ivLength, uint8_t* tag, size_t tagLength)
    {
        return m_impl->EncryptGcm(in, inLength, out, outLength, iv, ivLength, tag, tagLength);
    }
    int Decrypt(const uint8_t* in, size_t inLength, uint8_t* out, size_t* outLength, const uint8_t* iv, size_t ivLength)
    {
        return m_impl->Decrypt(in, inLength, out, outLength, iv, ivLength);
    }
    int DecryptGcm(const uint8_t* in, size_t inLength, uint8_t* out, size_t* outLength, const uint8_t* iv,
                   size_t ivLength, const uint8_t* tag, size_t tagLength)
    {
        return m_impl->DecryptGcm(in, inLength, out, outLength, iv, ivLength, tag, tagLength);
    }

private:
    std::unique_ptr<ImplBase> m_impl;
};

} // namespace crypto
} // namespace zqsrv
