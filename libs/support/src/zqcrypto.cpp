/*
 * Wraps OpenSSL for digests, HMACs, random bytes, key derivation and the loading of trusted CA
 * certificates. Initialize has to succeed first, since GenerateRandomBytes and ComputeMsgDigest
 * refuse to work until it has set the shared ready flag. ComputeMsgDigest feeds its input through
 * a MsgDigest, DeriveKey_QMEX chains two such calls, and DeriveKey loads the outcome into a
 * SymmetricKey. DeriveKeyKBKDF goes to OpenSSL's own KDF and does not look at the flag. The CA
 * list and the default issuer sit in one mutex-guarded object.
 */
#include "zqcrypto.h"

#include "crootpath.h"
#include "zqdebuglog.h"
#include "zqlog.h"
#include "zqmemory.h"
#include "zqrc.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace zqsrv {
namespace crypto {

namespace {

struct ModuleState
{
    std::once_flag once;
    bool ready = false;
    std::recursive_mutex mutex;
};

ModuleState& module()
{
    // A function-local static is built on first use, and C++ guarantees that concurrent first
    // calls build it once.
    static ModuleState m;
    return m;
}

// Accessors copy values in and out while holding the mutex, so no caller keeps a reference into
// this object.
struct TrustSettings
{
    std::mutex mutex;
    std::vector<std::string> caFiles{"/etc/ombrix-ca.pem", "/etc/bmc-ca.pem"};
    std::string defaultIssuer = "CN=Default Issuer (Do not trust)";
};

TrustSettings& trust()
{
    static TrustSettings t;
    return t;
}

struct MdCtxFree
{
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct MacCtxFree
{
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

// Holds at most one live context, m_md for a plain digest or m_mac for an HMAC. Both are null
// after a failed construction and after Finish, and that is how Update and Finish recognise an
// unusable object.
class MsgDigestImpl : public MsgDigest::ImplBase
{
public:
    MsgDigestImpl(uint32_t id, const void* key, size_t keyLength)
    {
        const EVP_MD* md = GetMsgDigestType(id);
        // The low byte of the id must be 0x02 even when the digest is known. Returning here leaves
        // the size at 0 and both contexts null.
        if (md == nullptr || (id & 0xFF) != 0x02) {
            DebugPrint(ZQ_DBG_ERROR, "crypto::MsgDigestImpl: Invalid algorithm (0x%08X)\n", id);
            return;
        }
        m_size = static_cast<size_t>(EVP_MD_get_size(md));
        // The key pointer alone selects HMAC; a non-null key of length 0 still does. With a null
        // key, keyLength is ignored.
        if (key != nullptr) {
            EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
            EVP_MAC_CTX* ctx = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
            // The context holds its own reference to the algorithm, so this one can go at once.
            // Freeing null does nothing, which covers a failed fetch.
            EVP_MAC_free(mac);
            // A size of 0 makes OpenSSL measure the string itself.
            OSSL_PARAM params[] = {
                OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(EVP_MD_get0_name(md)), 0),
                OSSL_PARAM_construct_end()};
            if (ctx == nullptr || EVP_MAC_init(ctx, static_cast<const unsigned char*>(key), keyLength, params) != 1) {
                DebugPrint(ZQ_DBG_ERROR, "crypto::MsgDigestImpl: HMAC_Init_ex failed\n");
                DebugPrintCryptoErrorMsg("crypto::MsgDigestImpl");
                // The context is not yet in its unique_ptr here, so it has to be freed by hand.
                EVP_MAC_CTX_free(ctx);
                m_size = 0;
                return;
            }
            m_mac.reset(ctx);
            return;
        }
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        if (ctx == nullptr || EVP_DigestInit_ex(ctx, md, nullptr) != 1) {
            DebugPrint(ZQ_DBG_ERROR, "crypto::MsgDigestImpl: EVP_DigestInit_ex failed\n");
            DebugPrintCryptoErrorMsg("crypto::MsgDigestImpl");
            EVP_MD_CTX_free(ctx);
            m_size = 0;
            return;
        }
        m_md.reset(ctx);
    }

    size_t GetSize() const override { return m_size; }

    int Update(const void* data, size_t length) override
    {
        // Empty input never touches data, which may then be null, but a dead object is still
        // reported.
        if (length == 0) {
            return m_md || m_mac ? ZQSRV_RC_Success : ZQSRV_RC_GeneralFailure;
        }
        if (m_md) {
            return EVP_DigestUpdate(m_md.get(), data, length) == 1 ? 0 : -1;
        }
        if (m_mac) {
            return EVP_MAC_update(m_mac.get(), static_cast<const unsigned char*>(data), length) == 1 ? 0 : -1;
        }
        return ZQSRV_RC_GeneralFailure;
    }

    int Finish(uint8_t* out, size_t outSize) override
    {
        // Checked before the context is used up, so the caller can retry with a larger buffer. For
        // SHA-256 at least 32 bytes are needed.
        if (outSize < m_size) {
            DebugPrint(ZQ_DBG_ERROR, "crypto::MsgDigestImpl::Finish: Buffer is too small (%lu < %lu)\n",
                       static_cast<unsigned long>(outSize), static_cast<unsigned long>(m_size));
            return ZQSRV_RC_BufferTooSmall;
        }
        int rc = ZQSRV_RC_GeneralFailure;
        if (m_md) {
            unsigned int n = 0;
            rc = EVP_DigestFinal_ex(m_md.get(), out, &n) == 1 ? 0 : -1;
            // Dropped even if finalising failed: an object yields one result, and a further Update
            // or Finish returns an error.
            m_md.reset();
        } else if (m_mac) {
            size_t n = 0;
            rc = EVP_MAC_final(m_mac.get(), out, &n, outSize) == 1 ? 0 : -1;
            m_mac.reset();
        }
        return rc;
    }

private:
    size_t m_size = 0;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> m_md;
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> m_mac;
};

} // namespace

int Initialize()
{
    ModuleState& m = module();
    // The lambda returns normally on failure too, so call_once counts it as done. A failed setup
    // is therefore not retried; later calls find ready still false and return the error.
    std::call_once(m.once, [&m]() {
        if (OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1) {
            DebugPrint(ZQ_DBG_ERROR, "crypto::Initialize: Cryptography module initialization failed\n");
            return;
        }
        DebugPrint(ZQ_DBG_DETAIL, "crypto::Initialize: Using %s version\n", OpenSSL_version(OPENSSL_VERSION));
        m.ready = true;
    });
    if (!m.ready) {
        DebugPrint(ZQ_DBG_ERROR, "crypto::Initialize: Cryptography module initialization failed\n");
        return ZQSRV_RC_GeneralFailure;
    }
    return ZQSRV_RC_Success;
}

int GenerateRandomBytes(void* buffer, size_t n)
{
    ModuleState& m = module();
    // RAND_bytes takes its count as an int, so anything above 0x7FFFFFFF must be refused before
    // the cast.
    if (!m.ready || buffer == nullptr || n > 0x7FFFFFFF) {
        return ZQSRV_RC_GeneralFailure;
    }
    std::lock_guard<std::recursive_mutex> lock(m.mutex);
    return RAND_bytes(static_cast<unsigned char*>(buffer), static_cast<int>(n)) == 1 ? 0 : -1;
}

const EVP_MD* GetMsgDigestType(uint32_t id)
{
    // The keyed flag is masked out, so an id maps to the same digest with or without it.
    switch (id & ~uint32_t(ALG_KEYED)) {
    case ALG_SHA1:
        return EVP_sha1();
    case ALG_SHA256:
        return EVP_sha256();
    case ALG_SHA384:
        return EVP_sha384();
    case ALG_SHA512:
        return EVP_sha512();
    default:
        return nullptr;
    }
}

int ComputeMsgDigest(uint32_t id, const void* data, size_t length, uint8_t* out, size_t outSize, const void* key,
                     size_t keyLength)
{
    if (!module().ready) {
        return ZQSRV_RC_GeneralFailure;
    }
    // The constructor cannot return a status. If it failed, the Update below reports it, even when
    // length is 0.
    MsgDigest digest(id, key, keyLength);
    const int rc = digest.Update(data, length);
    if (rc != 0) {
        return rc;
    }
    return digest.Finish(out, outSize);
}

// Hashes the secret with SHA-384, uses the result as the key of an HMAC-SHA-512 over a fixed
// message, and keeps the first 32 bytes. Any changed byte in that message changes all keys derived
// this way.
int DeriveKey_QMEX(const uint8_t* secret, size_t length, uint8_t* out, size_t outLength)
{
    if (outLength != 32) {
        return ZQSRV_RC_InvalidSize;
    }
    // SHA-384 fills 48 of the 64 bytes and the other 16 stay zero. The whole array serves as HMAC
    // key below; since HMAC zero-pads short keys to its block size, the result equals that of the
    // 48-byte key.
    uint8_t k[64] = {};
    int rc = ComputeMsgDigest(ALG_SHA384, secret, length, k, sizeof(k));
    if (rc == 0) {
        static const char kLabel[] = "TUNL_KDF";
        static const char kContext[] = "Ombrix and Server";
        // The layout is counter, label, zero byte, context, length: 4 + 8 + 1 + 17 + 4 = 34 bytes.
        // The -1 drops the terminator of the context string.
        uint8_t message[4 + 8 + 1 + sizeof(kContext) - 1 + 4];
        size_t n = 0;
        // Least significant byte first, so this is 1. One HMAC output of 64 bytes already covers
        // the 32 needed, hence no loop over counters.
        const uint8_t counter[4] = {0x01, 0x00, 0x00, 0x00};
        std::memcpy(message + n, counter, 4);
        n += 4;
        std::memcpy(message + n, kLabel, 8);
        n += 8;
        // The label was copied without its terminator; this zero separates it from the context.
        message[n++] = 0;
        std::memcpy(message + n, kContext, sizeof(kContext) - 1);
        n += sizeof(kContext) - 1;
        // Also little-endian: 0x0200 is 512, the width in bits of the full HMAC output, not of the
        // 32 bytes kept.
        const uint8_t bits[4] = {0x00, 0x02, 0x00, 0x00};
        std::memcpy(message + n, bits, 4);
        n += 4;
        uint8_t mac[64];
        rc = ComputeMsgDigest(ALG_SHA512, message, n, mac, sizeof(mac), k, sizeof(k));
        // The caller's buffer is written only on success.
        if (rc == 0) {
            std::memcpy(out, mac, 32);
        }
        SecureFill(message, sizeof(message));
        SecureFill(mac, sizeof(mac));
    }
    // Stands outside the branch so that the hashed secret is overwritten on failure as well.
    SecureFill(k, sizeof(k));
    return rc;
}

int DeriveKey(uint32_t kind, const uint8_t* secret, size_t length, SymmetricKey& key)
{
    const size_t n = key.GetLength();
    uint8_t area[32] = {};
    int rc = ZQSRV_RC_Success;
    if (kind == DERIVE_COPY) {
        // Copies the smallest of secret length, key length and 32. A 48-byte secret with a 16-byte
        // key gives 16 bytes; a 10-byte secret with that key gives 10 bytes followed by zeros.
        std::memcpy(area, secret, std::min(length, std::min(n, sizeof(area))));
    } else if (kind == DERIVE_QMEX) {
        // The key length goes in as the output length, so a key that is not 32 bytes long is
        // refused with InvalidSize.
        rc = DeriveKey_QMEX(secret, length, area, n);
    } else {
        rc = ZQSRV_RC_InvalidAlgorithm;
    }
    // The key object is left alone when the derivation failed.
    if (rc == 0) {
        rc = key.Import(area);
    }
    SecureFill(area, sizeof(area));
    return rc;
}

// Checks mode and MAC against fixed lists, then lets OpenSSL's KBKDF do the work. There the salt
// acts as the label, info as the context and seed as the starting value of feedback mode. The
// digest name is not checked here, so an unknown one only shows up as a failed derivation.
int DeriveKeyKBKDF(const uint8_t* key, size_t keyLength, const uint8_t* salt, size_t saltLength, const uint8_t* info,
                   size_t infoLength, const uint8_t* seed, size_t seedLength, uint8_t* out, size_t outLength,
                   const char* digest, const char* mode, const char* mac)
{
    if (key == nullptr || out == nullptr || outLength == 0 || digest == nullptr || mode == nullptr || mac == nullptr) {
        DebugPrint(ZQ_DBG_ERROR, "Invalid input parameters - key, out, alg, mode, or mac is NULL.\n");
        return ZQSRV_RC_InvalidParameter;
    }
    if (std::strcmp(mode, "counter") != 0 && std::strcmp(mode, "feedback") != 0 &&
        std::strcmp(mode, "double-pipeline") != 0) {
        DebugPrint(ZQ_DBG_ERROR, "Unsupported KBKDF mode: %s. Supported modes: %s, %s, %s.\n", mode, "counter",
                   "feedback", "double-pipeline");
        return ZQSRV_RC_GeneralFailure;
    }
    if (std::strcmp(mac, "HMAC") != 0 && std::strcmp(mac, "CMAC") != 0 && std::strcmp(mac, "KMAC128") != 0 &&
        std::strcmp(mac, "KMAC256") != 0) {
        DebugPrint(ZQ_DBG_ERROR, "Unsupported MAC algorithm: %s. Supported MACs: %s, %s, %s, %s.\n", mac, "HMAC",
                   "CMAC", "KMAC128", "KMAC256");
        return ZQSRV_RC_GeneralFailure;
    }
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "KBKDF", nullptr);
    if (kdf == nullptr) {
        DebugPrint(ZQ_DBG_ERROR, "Failed to fetch KBKDF EVP_KDF_fetch.\n");
        return ZQSRV_RC_GeneralFailure;
    }
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    EVP_KDF_free(kdf);
    if (ctx == nullptr) {
        DebugPrint(ZQ_DBG_ERROR, "Failed to create KDF context.\n");
        return ZQSRV_RC_GeneralFailure;
    }
    // Room for four fixed entries, three optional ones and the terminator; a further parameter
    // needs a larger array.
    OSSL_PARAM params[8];
    size_t p = 0;
    params[p++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_MODE, const_cast<char*>(mode), 0);
    params[p++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_MAC, const_cast<char*>(mac), 0);
    params[p++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(digest), 0);
    params[p++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(key), keyLength);
    // Salt, info and seed are left out when null or empty, so both cases derive the same key.
    if (salt != nullptr && saltLength > 0) {
        params[p++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt), saltLength);
    }
    if (info != nullptr && infoLength > 0) {
        params[p++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<uint8_t*>(info), infoLength);
    }
    if (seed != nullptr && seedLength > 0) {
        params[p++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, const_cast<uint8_t*>(seed), seedLength);
    }
    params[p] = OSSL_PARAM_construct_end();
    const bool ok = EVP_KDF_derive(ctx, out, outLength, params) == 1;
    EVP_KDF_CTX_free(ctx);
    if (!ok) {
        DebugPrint(ZQ_DBG_ERROR, "EVP_KDF_derive failed with mode=%s, mac=%s, digest=%s\n", mode, mac, digest);
        DebugPrintCryptoErrorMsg("crypto::DeriveKeyKBKDF");
        return ZQSRV_RC_GeneralFailure;
    }
    DebugPrint(ZQ_DBG_DETAIL, "KBKDF derivation successful with mode = %s, mac = %s, digest = %s\n", mode, mac, digest);
    return ZQSRV_RC_Success;
}

// OpenSSL keeps its error queue per thread, so this has to run on the thread whose call failed.
void DebugPrintCryptoErrorMsg(const char* label)
{
    // Always drained, so that a stale entry never colours a later failure.
    unsigned long e;
    while ((e = ERR_get_error()) != 0) {
        char text[512];
        ERR_error_string_n(e, text, sizeof(text));
        DebugPrint(ZQ_DBG_ERROR, "%s: %s\n", label != nullptr ? label : "crypto", text);
    }
}

// Reads the error from the verification context, not from the queue, so it must run before that
// context is freed.
void DebugPrintX509StoreErrorMsg(X509_STORE_CTX* storeContext, const char* label)
{
    if (storeContext == nullptr) {
        return;
    }
    DebugPrint(ZQ_DBG_ERROR, "%s: %s (depth %d)\n", label != nullptr ? label : "crypto",
               X509_verify_cert_error_string(X509_STORE_CTX_get_error(storeContext)),
               X509_STORE_CTX_get_error_depth(storeContext));
}

// Parses the text of the library loaded at run time. A text beginning "OpenSSL 3." gives 3 after
// the first blank and passes; higher major versions pass too.
bool IsOpenSSL3()
{
    const char* text = OpenSSL_version(OPENSSL_VERSION);
    const char* blank = text != nullptr ? std::strchr(text, ' ') : nullptr;
    return blank != nullptr && std::atoi(blank + 1) > 2;
}

std::vector<std::string> GetTrustedCAFiles()
{
    TrustSettings& t = trust();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.caFiles;
}

void SetTrustedCAFiles(const std::vector<std::string>& files)
{
    TrustSettings& t = trust();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.caFiles = files;
}

// Reads the PEM certificates of the configured files into either or both targets; each may be
// null.
void LoadTrustedCAFiles(X509_STORE* store, STACK_OF(X509) * cas)
{
    // Iterates over a copy of the list, so the settings mutex is not held during file access.
    for (const std::string& configured : GetTrustedCAFiles()) {
        const std::string file = CRootPath::path(configured);
        // A configured file that does not exist is skipped silently; one that exists but cannot be
        // opened gets a warning.
        if (::access(file.c_str(), F_OK) != 0) {
            continue;
        }
        BIO* bio = BIO_new_file(file.c_str(), "r");
        if (bio == nullptr) {
            LogMessage(ZQ_LOG_WARN, "Cannot read the CA file %s; its certificates are not trusted", file.c_str());
            DebugPrintCryptoErrorMsg("crypto::LoadTrustedCAFiles");
            continue;
        }
        int count = 0;
        while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            ++count;
            if (store != nullptr) {
                // The store takes its own reference, so ours still has to be handed on or freed
                // below.
                X509_STORE_add_cert(store, cert);
            }
            // After a successful push the stack owns our reference; without a stack, or if the
            // push fails, it is released here.
            if (cas == nullptr || sk_X509_push(cas, cert) == 0) {
                X509_free(cert);
            }
        }
        BIO_free(bio);
        // The loop ends on the end of the file, which OpenSSL reports as an error entry.
        ERR_clear_error();
        if (count == 0) {
            LogMessage(ZQ_LOG_WARN, "The CA file %s holds no PEM certificate", file.c_str());
        }
    }
}

std::string GetDefaultIssuerName()
{
    TrustSettings& t = trust();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.defaultIssuer;
}

void SetDefaultIssuerName(const std::string& name)
{
    TrustSettings& t = trust();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.defaultIssuer = name;
}

// The stored id gains the keyed flag while the implementation gets the id as passed and judges by
// the key pointer.
MsgDigest::MsgDigest(uint32_t id, const void* key, size_t keyLength)
    : m_id(key != nullptr ? (id | ALG_KEYED) : id), m_impl(new MsgDigestImpl(id, key, keyLength))
{
}

MsgDigest::~MsgDigest() = default;

} // namespace crypto
} // namespace zqsrv
