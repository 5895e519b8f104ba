/*
 * Makes and keeps the certificates and keys that the simulated channel presents, and checks the
 * certificates and signatures of clients. After setKind picks a kind, the next certificate or
 * signDigest call goes through current, which builds that kind's key and certificate on first use
 * and keeps them in m_made. Both calls thus answer from the same pair as long as the kind stays
 * the same. m_mutex guards m_kind and m_made. The client checks use neither: verifyClient reads
 * ca.pem at each call, and verifySignature works from its arguments alone.
 */
#include "channelidentity.h"

#include "fileutil.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace ombrix {

namespace {

// Borrowed pointers, which issue does not free. Both are null for a self-signed certificate.
struct Signer
{
    X509* cert;
    EVP_PKEY* key;
};

EVP_PKEY* newKey()
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384");
    if (key == nullptr) {
        throw std::runtime_error("cannot make a channel key");
    }
    return key;
}

void extend(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    // X509_add_ext stores a copy, so the extension is still freed here; -1 appends it after the
    // others.
    if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value)) {
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
}

// A certificate for the key with the common name, signed by the signer (itself when
// the signer has no certificate).
X509* issue(const char* commonName, EVP_PKEY* key, const Signer& signer, bool ca)
{
    X509* cert = X509_new();
    unsigned char serial[12];
    RAND_bytes(serial, sizeof(serial));
    // ASN.1 integers are signed, so a set top bit would cost an extra zero byte in front. Clearing
    // it keeps the serial within 12 bytes.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof(serial), nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    // The value 2 means X.509 version 3, the version that may carry extensions.
    X509_set_version(cert, 2);
    // Starting an hour back lets a peer whose clock runs slightly behind accept the certificate at
    // once. It ends 365 days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 60L * 60 * 24 * 365);
    X509_set_pubkey(cert, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // The subject must be set by this point: a self-signed certificate is its own issuer, and the
    // next line reads the name back from it.
    X509* issuer = signer.cert != nullptr ? signer.cert : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(issuer));
    extend(cert, issuer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    extend(cert, issuer, NID_key_usage, ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    // Signing comes last because the signature covers the names, dates, key and extensions set
    // above.
    if (X509_sign(cert, signer.key != nullptr ? signer.key : key, EVP_sha384()) == 0) {
        X509_free(cert);
        throw std::runtime_error("cannot sign a channel certificate");
    }
    return cert;
}

std::string toDer(X509* cert)
{
    // With a null pointer i2d_X509 allocates the buffer itself, hence the OPENSSL_free below.
    unsigned char* der = nullptr;
    const int n = i2d_X509(cert, &der);
    if (n <= 0) {
        throw std::runtime_error("cannot encode a channel certificate");
    }
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
    return out;
}

X509* fromDer(const std::string& der)
{
    // d2i_X509 moves the pointer it is given, so it gets a separate one. The result is null for
    // bytes that do not parse; otherwise the caller must free it.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

template <class T> T* readPem(const std::string& file, T* (*read)(BIO*, T**, pem_password_cb*, void*))
{
    std::string text;
    if (!readFile(file, text)) {
        throw std::runtime_error("cannot read " + file);
    }
    // The BIO reads text in place, so text is wiped only after the BIO is gone. The wipe comes
    // before the null check to cover a failed parse too, since the file may hold the CA's private
    // key. The caller owns the result.
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    T* out = read(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    OPENSSL_cleanse(&text[0], text.size());
    if (out == nullptr) {
        throw std::runtime_error("cannot parse " + file);
    }
    return out;
}

} // namespace

struct ChannelIdentity::Identity
{
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    // Both calls accept null, so an Identity that has its key but no certificate yet can be
    // destroyed when issue throws.
    ~Identity()
    {
        EVP_PKEY_free(key);
        X509_free(cert);
    }
};

ChannelIdentity::ChannelIdentity(std::string stateDir) : m_dir(std::move(stateDir)) {}
// Defined here because destroying the map's unique_ptr values needs the complete Identity, which
// the header only declares.
ChannelIdentity::~ChannelIdentity() = default;

bool ChannelIdentity::validKind(const std::string& kind)
{
    return kind == "good" || kind == "self-signed" || kind == "default-issuer" || kind == "unknown-ca";
}

void ChannelIdentity::setKind(const std::string& kind)
{
    // A rejected kind throws before m_kind is touched, so the current one stays in use.
    if (!validKind(kind)) {
        throw std::runtime_error("the certificate kind must be good, self-signed, default-issuer or unknown-ca");
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_kind = kind;
}

std::string ChannelIdentity::kind() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_kind;
}

ChannelIdentity::Identity& ChannelIdentity::current()
{
    // The caller must hold m_mutex. The slot is filled only at the end, so when building throws it
    // stays empty and the next call tries again. Switching back to an earlier kind finds the same
    // key and certificate.
    std::unique_ptr<Identity>& slot = m_made[m_kind];
    if (slot) {
        return *slot;
    }
    auto id = std::make_unique<Identity>();
    id->key = newKey();
    const char* cn = "Ombrix simulator channel";
    if (m_kind == "self-signed") {
        id->cert = issue(cn, id->key, Signer{nullptr, nullptr}, false);
    } else if (m_kind == "good") {
        X509* caCert = readPem<X509>(m_dir + "/ca.pem", PEM_read_bio_X509);
        EVP_PKEY* caKey = readPem<EVP_PKEY>(m_dir + "/ca.key", PEM_read_bio_PrivateKey);
        id->cert = issue(cn, id->key, Signer{caCert, caKey}, false);
        // The new certificate holds the CA's name and signature but no pointer to the CA.
        X509_free(caCert);
        EVP_PKEY_free(caKey);
    } else {
        // A CA of its own: the factory's default issuer, or one that nobody trusts.
        Identity ca;
        // This CA is gone at the end of the block, and certificate encodes only the channel's own
        // certificate, so a host sees the issuer just by name.
        ca.key = newKey();
        ca.cert = issue(m_kind == "default-issuer" ? "Default Issuer (Do not trust)" : "Unknown channel CA", ca.key,
                        Signer{nullptr, nullptr}, true);
        id->cert = issue(cn, id->key, Signer{ca.cert, ca.key}, false);
    }
    slot = std::move(id);
    return *slot;
}

std::string ChannelIdentity::certificate()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return toDer(current().cert);
}

std::string ChannelIdentity::signDigest(const std::string& digest)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(current().key, nullptr);
    // The first EVP_PKEY_sign call only reports the largest size. A DER signature varies in
    // length, up to 104 bytes for P-384, so the second call's n trims the string. The digest is
    // signed as given, not hashed again.
    size_t n = 0;
    std::string sig;
    if (ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha512()) == 1 &&
        EVP_PKEY_sign(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) == 1) {
        sig.resize(n);
        if (EVP_PKEY_sign(ctx, reinterpret_cast<unsigned char*>(&sig[0]), &n,
                          reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) == 1) {
            sig.resize(n);
        } else {
            sig.clear();
        }
    }
    EVP_PKEY_CTX_free(ctx);
    if (sig.empty()) {
        throw std::runtime_error("cannot sign the channel's ECDH key");
    }
    return sig;
}

bool ChannelIdentity::verifyClient(const std::string& der, std::string& commonName) const
{
    X509* cert = fromDer(der);
    if (cert == nullptr) {
        return false;
    }
    X509* ca = nullptr;
    // An unreadable ca.pem counts as a failed check, not as an exception for the caller.
    try {
        ca = readPem<X509>(m_dir + "/ca.pem", PEM_read_bio_X509);
    } catch (const std::exception&) {
        X509_free(cert);
        return false;
    }
    // The store takes its own reference to ca, so ca is still freed separately below.
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, ca);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    // The null chain argument offers no intermediates, so a client certificate must come directly
    // from the CA in ca.pem. Its validity period is checked as well. commonName is written only on
    // success.
    const bool ok = ctx != nullptr && X509_STORE_CTX_init(ctx, store, cert, nullptr) == 1 && X509_verify_cert(ctx) == 1;
    if (ok) {
        char cn[256] = "";
        X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof(cn));
        commonName = cn;
    }
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    X509_free(ca);
    X509_free(cert);
    return ok;
}

bool ChannelIdentity::verifySignature(const std::string& der, const std::string& digest, const std::string& signature)
{
    X509* cert = fromDer(der);
    // X509_get0_pubkey lends a key that belongs to cert, so only cert is freed, and last. A failed
    // step leaves null and the later ones are skipped.
    EVP_PKEY* key = cert != nullptr ? X509_get0_pubkey(cert) : nullptr;
    EVP_PKEY_CTX* ctx = key != nullptr ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
    bool ok = ctx != nullptr && EVP_PKEY_verify_init(ctx) == 1;
    if (ok && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
        ok = EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1;
    }
    // EVP_PKEY_verify gives 0 for a wrong signature and may give a negative value for an error, so
    // only 1 counts. Whether the certificate is trusted is verifyClient's question.
    ok = ok && EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha384()) == 1 &&
         EVP_PKEY_verify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                         reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    X509_free(cert);
    return ok;
}

} // namespace ombrix
