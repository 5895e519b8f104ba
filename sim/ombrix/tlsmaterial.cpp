/*
 * Keeps a small certificate authority and a server identity as PEM files in one state directory,
 * and builds the TLS server context from them with OpenSSL. prepare() comes first: serverContext()
 * and the CA-signed branch of issueClientCertificate() read back the files it leaves, so keys and
 * certificates pass between the public methods on disk and not in memory. The helpers hand them
 * around as owning pointers, where null means that a file gave nothing usable. The switch for
 * client certificates is looked at during each handshake, so it can be turned after the context is
 * built.
 */
#include "tlsmaterial.h"

#include "fileutil.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace ombrix {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// Takes the oldest entry off this thread's OpenSSL error queue and appends its text, so it must be
// called on the thread where the call failed.
std::runtime_error tlsError(const std::string& what)
{
    char buf[256] = {0};
    ERR_error_string_n(ERR_get_error(), buf, sizeof(buf));
    return std::runtime_error(what + ": " + buf);
}

enum class CertRole { Ca, Server, Client };

// A null key is turned into an exception here, so callers use the result without a test.
KeyPtr makeKey(TlsMaterial::KeyKind kind)
{
    KeyPtr key(kind == TlsMaterial::KeyKind::Rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-384"), EVP_PKEY_free);
    if (!key) {
        throw tlsError("cannot make a key");
    }
    return key;
}

// Reports whether a stored key can be kept for the wanted kind. A null key answers false, so a
// missing or unreadable file is handled like one of the wrong kind.
bool isKind(EVP_PKEY* key, TlsMaterial::KeyKind kind)
{
    if (key == nullptr) {
        return false;
    }
    if (kind == TlsMaterial::KeyKind::Rsa) {
        return EVP_PKEY_is_a(key, "RSA") == 1;
    }
    // The curve was asked for as "P-384" in makeKey(), but OpenSSL reports its group as
    // "secp384r1". A P-256 key is also "EC" and fails only at this name.
    char group[64] = {0};
    size_t n = 0;
    return EVP_PKEY_is_a(key, "EC") == 1 &&
           EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof(group), &n) == 1 &&
           std::string(group) == "secp384r1";
}

// The subject alternative names of the server: the loopback names and the listening address.
std::string serverAltNames(const std::string& address)
{
    std::string names = "IP:127.0.0.1,IP:::1,DNS:localhost";
    if (!address.empty() && address != "127.0.0.1") {
        names += ",IP:" + address;
    }
    return names;
}

// The value is in OpenSSL's configuration syntax. The context carries the subject certificate
// because "hash" is computed from its public key, so the key must be set before this is called.
// X509_add_ext stores a copy, which is why the local extension is freed on both paths.
void addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr || X509_add_ext(cert, ext, -1) != 1) {
        X509_EXTENSION_free(ext);
        throw tlsError("cannot add a certificate extension");
    }
    X509_EXTENSION_free(ext);
}

// Makes and signs a certificate. Issuer and issuerKey go together: both null gives a self-signed
// one. The public key and the names are set before the extensions that refer to them, and the
// signature comes last because it covers all the rest.
CertPtr makeCert(const std::string& commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, CertRole role,
                 const std::string& altNames = std::string())
{
    CertPtr cert(X509_new(), X509_free);
    unsigned char serial[16];
    if (!cert || RAND_bytes(serial, sizeof(serial)) != 1) {
        throw tlsError("cannot make a certificate");
    }
    // Clearing the top bit keeps the DER form of the random serial within 16 bytes, with no zero
    // byte added for the sign: a first byte of 0xff becomes 0x7f.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof(serial), nullptr);
    ASN1_INTEGER* sn = BN_to_ASN1_INTEGER(bn, nullptr);
    BN_free(bn);
    // The field counts from zero, so 2 means X.509 version 3, the one that may carry extensions.
    X509_set_version(cert.get(), 2);
    X509_set_serialNumber(cert.get(), sn);
    ASN1_INTEGER_free(sn);
    // The start lies an hour back, so a peer whose clock runs a little behind still accepts a
    // fresh certificate. The end is 3650 days, or 315,360,000 seconds, ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 3650);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Ombrix simulator"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (role == CertRole::Ca) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        const bool rsa = EVP_PKEY_is_a(key, "RSA") == 1;
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        // In TLS 1.2 an RSA key may decrypt the client's secret, while an EC key can only agree on
        // one, so the usages differ by key type.
        addExtension(cert.get(), signer, NID_key_usage,
                     rsa ? "critical,digitalSignature,keyEncipherment" : "critical,digitalSignature,keyAgreement");
        addExtension(cert.get(), signer, NID_ext_key_usage, role == CertRole::Server ? "serverAuth" : "clientAuth");
        if (!altNames.empty()) {
            addExtension(cert.get(), signer, NID_subject_alt_name, altNames.c_str());
        }
    }
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) == 0) {
        throw tlsError("cannot sign a certificate");
    }
    return cert;
}

std::string toPem(X509* cert)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    // The pointer leads into the BIO's own memory, so the text is copied out before the BIO is
    // freed.
    std::string out(data, static_cast<size_t>(n));
    BIO_free(bio);
    return out;
}

std::string toPem(EVP_PKEY* key)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<size_t>(n));
    // The BIO's buffer holds the private key unencrypted and is wiped before its memory is
    // released.
    OPENSSL_cleanse(data, static_cast<size_t>(n));
    BIO_free(bio);
    return out;
}

// Answers null both for a file that cannot be read and for one without a PEM certificate. The BIO
// only refers to the text, which therefore has to outlive it.
CertPtr readCert(const std::string& file)
{
    std::string text;
    if (!readFile(file, text)) {
        return CertPtr(nullptr, X509_free);
    }
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    CertPtr cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr), X509_free);
    BIO_free(bio);
    return cert;
}

KeyPtr readKey(const std::string& file)
{
    std::string text;
    if (!readFile(file, text)) {
        return KeyPtr(nullptr, EVP_PKEY_free);
    }
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    KeyPtr key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr), EVP_PKEY_free);
    BIO_free(bio);
    OPENSSL_cleanse(&text[0], text.size());
    return key;
}

} // namespace

TlsMaterial::TlsMaterial(std::string stateDir, KeyKind kind, std::string address)
    : m_dir(std::move(stateDir)), m_kind(kind), m_address(std::move(address))
{
}

// On false the caller's kind is left as it was.
bool TlsMaterial::parseKeyKind(const std::string& name, KeyKind& kind)
{
    if (name == "p384") {
        kind = KeyKind::P384;
    } else if (name == "rsa") {
        kind = KeyKind::Rsa;
    } else {
        return false;
    }
    return true;
}

// Frees nothing if serverContext() was never called. The context's hello callback holds a pointer
// to this object, so no handshake may start after this.
TlsMaterial::~TlsMaterial()
{
    SSL_CTX_free(m_ctx);
}

void TlsMaterial::prepare()
{
    const std::string caPem = m_dir + "/ca.pem";
    const std::string caKey = m_dir + "/ca.key";
    const std::string serverPem = m_dir + "/server.pem";
    const std::string serverKey = m_dir + "/server.key";
    CertPtr server = readCert(serverPem);
    KeyPtr serverPriv = readKey(serverKey);
    const bool serverUsable = server && isKind(serverPriv.get(), m_kind) &&
                              (m_address.empty() || X509_check_ip_asc(server.get(), m_address.c_str(), 0) == 1);
    if (readCert(caPem) && serverUsable) {
        return;
    }
    CertPtr ca = readCert(caPem);
    KeyPtr caPriv = readKey(caKey);
    // A usable CA is kept, so clients that already hold ca.pem can verify the new server
    // certificate too. If certificate and key did not belong together, whatever the key signed
    // would fail against ca.pem.
    if (!ca || !isKind(caPriv.get(), m_kind) || X509_check_private_key(ca.get(), caPriv.get()) != 1) {
        caPriv = makeKey(m_kind);
        ca = makeCert("Ombrix simulator CA", caPriv.get(), nullptr, nullptr, CertRole::Ca);
        writeFileAtomic(caKey, toPem(caPriv.get()), 0600);
        writeFileAtomic(caPem, toPem(ca.get()), 0644);
    }
    KeyPtr priv = makeKey(m_kind);
    CertPtr cert =
        makeCert("127.0.0.1", priv.get(), ca.get(), caPriv.get(), CertRole::Server, serverAltNames(m_address));
    writeFileAtomic(serverKey, toPem(priv.get()), 0600);
    writeFileAtomic(serverPem, toPem(cert.get()), 0644);
}

// Built on the first call and then reused, so files changed later do not reach it. The pointer is
// stored only after the last step: a failed attempt throws, and the next call starts again. The
// pointer has no lock, so the first call must not run on two threads.
SSL_CTX* TlsMaterial::serverContext()
{
    if (m_ctx != nullptr) {
        return m_ctx;
    }
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr) {
        throw tlsError("cannot make a TLS context");
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    if (SSL_CTX_use_certificate_chain_file(ctx, (m_dir + "/server.pem").c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, (m_dir + "/server.key").c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
        SSL_CTX_free(ctx);
        throw tlsError("cannot load the server certificate");
    }
    if (SSL_CTX_load_verify_locations(ctx, caFile().c_str(), nullptr) != 1) {
        SSL_CTX_free(ctx);
        throw tlsError("cannot load the CA certificate");
    }
    // These names go out with a certificate request and tell the client which issuers are
    // accepted. The context takes ownership of the list, so it is not freed here.
    STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(caFile().c_str());
    if (names != nullptr) {
        SSL_CTX_set_client_CA_list(ctx, names);
    }
    // Off by default; onClientHello() raises it for single connections.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_client_hello_cb(ctx, &TlsMaterial::onClientHello, this);
    m_ctx = ctx;
    return m_ctx;
}

// Runs before the server's reply is composed, early enough to decide whether that connection asks
// for a certificate. A change of the switch affects later handshakes only.
int TlsMaterial::onClientHello(SSL* ssl, int*, void* arg)
{
    // A client certificate is optional; the connection notes whether one verified.
    if (static_cast<TlsMaterial*>(arg)->m_requestClientCerts) {
        // Returning 1 lets the handshake go on even if the chain does not verify; the failure
        // remains readable with SSL_get_verify_result.
        SSL_set_verify(ssl, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
    }
    return SSL_CLIENT_HELLO_SUCCESS;
}

// The kind may differ from the CA's own. The name becomes the file stem, so "ca" or "server" would
// replace the files made by prepare().
void TlsMaterial::issueClientCertificate(const std::string& name, const std::string& commonName, KeyKind kind,
                                         bool selfSigned, std::string& certFile, std::string& keyFile)
{
    KeyPtr priv = makeKey(kind);
    CertPtr cert(nullptr, X509_free);
    if (selfSigned) {
        cert = makeCert(commonName, priv.get(), nullptr, nullptr, CertRole::Client);
    } else {
        CertPtr ca = readCert(caFile());
        KeyPtr caPriv = readKey(m_dir + "/ca.key");
        if (!ca || !caPriv) {
            throw std::runtime_error("the simulator's CA is not ready");
        }
        cert = makeCert(commonName, priv.get(), ca.get(), caPriv.get(), CertRole::Client);
    }
    certFile = m_dir + "/" + name + ".pem";
    keyFile = m_dir + "/" + name + ".key";
    writeFileAtomic(keyFile, toPem(priv.get()), 0600);
    writeFileAtomic(certFile, toPem(cert.get()), 0644);
}

} // namespace ombrix
