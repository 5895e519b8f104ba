#include "zqtruststore.h"

#include "crootpath.h"
#include "zqcrypto.h"

#include <openssl/err.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

namespace zqsrv {
namespace crypto {

namespace {

// What tells a large file's content from a replaced or rewritten one without reading it.
std::string stamp(const std::string& file)
{
    struct stat st
    {
    };
    if (::stat(file.c_str(), &st) != 0) {
        return file + " -\n";
    }
    return file + " " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + " " + std::to_string(st.st_size) +
           " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
           std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) + "\n";
}

// A configured CA file is small: its content itself tells every change.
std::string content(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return file + " -\n";
    }
    std::ostringstream text;
    text << in.rdbuf();
    return file + " " + std::to_string(text.str().size()) + "\n" + text.str();
}

std::string fromEnvironment(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

// The configuration a store was made from: the configured CA files with their content,
// the system bundle with its stamp, and the system certificate directories (read lazily
// by hash, so their names suffice).
std::string configurationKey()
{
    std::string key;
    for (const std::string& configured : GetTrustedCAFiles()) {
        key += content(CRootPath::path(configured));
    }
    key += stamp(fromEnvironment(X509_get_default_cert_file_env(), X509_get_default_cert_file()));
    key += fromEnvironment(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
    return key;
}

// The system bundle of a store, read on its first need.
struct BundleOnDemand
{
    std::string path;              // as the system's default paths named it when the store was made
    X509_LOOKUP* lookup = nullptr; // the store's, which owns this
    std::mutex mutex;
    std::atomic<bool> loaded{false};

    void load()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (loaded.load()) {
            return;
        }
        // A missing or unreadable bundle adds nothing, as when it was read up front; its
        // error entries must not reach the handshake's own.
        ERR_set_mark();
        X509_load_cert_crl_file(lookup, path.c_str(), X509_FILETYPE_PEM);
        ERR_pop_to_mark();
        loaded.store(true);
    }
};

// The store's look-up that reads the bundle into it. It answers no subject itself and
// owns the bundle's state, which so goes with the store, also when OpenSSL's own
// tables are gone at the process's exit.
X509_LOOKUP_METHOD* bundleMethod()
{
    static X509_LOOKUP_METHOD* const method = [] {
        X509_LOOKUP_METHOD* made = X509_LOOKUP_meth_new("system bundle on demand");
        if (made != nullptr) {
            X509_LOOKUP_meth_set_free(made, [](X509_LOOKUP* lookup) {
                delete static_cast<BundleOnDemand*>(X509_LOOKUP_get_method_data(lookup));
            });
        }
        return made;
    }();
    return method;
}

// Where the store's issuer look-up finds its bundle.
int bundleIndex()
{
    static const int index = X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// As the store's look-up judges an issuer's validity period when it picks one.
bool currentlyValid(X509_STORE_CTX* context, X509* certificate)
{
    const X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context);
    const unsigned long flags = X509_VERIFY_PARAM_get_flags(param);
    time_t at = 0;
    time_t* when = nullptr;
    if ((flags & X509_V_FLAG_USE_CHECK_TIME) != 0) {
        at = X509_VERIFY_PARAM_get_time(param);
        when = &at;
    } else if ((flags & X509_V_FLAG_NO_CHECK_TIME) != 0) {
        return true;
    }
    return X509_cmp_time(X509_get0_notBefore(certificate), when) < 0 &&
           X509_cmp_time(X509_get0_notAfter(certificate), when) > 0;
}

// Whether the candidate's key made the certificate's signature. A subject and key
// identifiers can match a certificate under another key; such a one is no issuer.
bool signs(X509* candidate, X509* certificate)
{
    EVP_PKEY* key = X509_get0_pubkey(candidate);
    ERR_set_mark();
    const bool made = key != nullptr && X509_verify(certificate, key) == 1;
    ERR_pop_to_mark();
    return made;
}

bool usable(X509_STORE_CTX* context, X509* candidate, X509* certificate)
{
    return currentlyValid(context, candidate) && signs(candidate, certificate);
}

// Of everything the store holds under the issuer's name, the first usable one.
X509* usableAmongAll(X509_STORE_CTX* context, X509* certificate)
{
    STACK_OF(X509)* all = X509_STORE_CTX_get1_certs(context, X509_get_issuer_name(certificate));
    X509* chosen = nullptr;
    for (int i = 0; chosen == nullptr && i < sk_X509_num(all); ++i) {
        X509* candidate = sk_X509_value(all, i);
        if (usable(context, candidate, certificate) && X509_up_ref(candidate) == 1) {
            chosen = candidate;
        }
    }
    sk_X509_pop_free(all, X509_free);
    return chosen;
}

// The store's issuer look-up: what the configured files and the system directory hold
// first; the bundle is read only when they hold no usable issuer, and the look-up then
// answers over all of it. When nothing usable is held, the plain look-up's answer
// stands, so that the chain fails for the reason it would have failed.
int issuerOnDemand(X509** issuer, X509_STORE_CTX* context, X509* certificate)
{
    BundleOnDemand* bundle =
        static_cast<BundleOnDemand*>(X509_STORE_get_ex_data(X509_STORE_CTX_get0_store(context), bundleIndex()));
    const bool complete = bundle == nullptr || bundle->loaded.load();
    const int found = X509_STORE_CTX_get1_issuer(issuer, context, certificate);
    if (found < 0 || (found == 1 && usable(context, *issuer, certificate)) || (found == 0 && complete)) {
        return found;
    }
    if (found == 1) {
        X509_free(*issuer);
        *issuer = nullptr;
    }
    if (!complete) {
        bundle->load();
    }
    *issuer = usableAmongAll(context, certificate);
    return *issuer != nullptr ? 1 : X509_STORE_CTX_get1_issuer(issuer, context, certificate);
}

struct Cache
{
    std::mutex mutex;
    uint64_t made = 0;
    std::string key;
    std::shared_ptr<const TrustStore> store;
};

Cache& cache()
{
    static Cache c;
    return c;
}

} // namespace

TrustStore::~TrustStore()
{
    X509_STORE_free(m_store);
    sk_X509_pop_free(m_controllerCAs, X509_free);
}

std::shared_ptr<const TrustStore> TrustStore::current()
{
    Cache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    std::string key = configurationKey();
    if (c.store == nullptr || key != c.key) {
        std::shared_ptr<TrustStore> made(new TrustStore());
        if (!made->load()) {
            return nullptr;
        }
        made->m_generation = ++c.made;
        c.store = made;
        c.key = std::move(key);
    }
    return c.store;
}

bool TrustStore::load()
{
    m_store = X509_STORE_new();
    m_controllerCAs = sk_X509_new_null();
    if (m_store == nullptr || m_controllerCAs == nullptr) {
        DebugPrintCryptoErrorMsg("crypto::TrustStore");
        return false;
    }
    LoadTrustedCAFiles(m_store, m_controllerCAs);
    // The system's default paths as OpenSSL sets them, but for the bundle's parse.
    std::unique_ptr<BundleOnDemand> bundle(new BundleOnDemand);
    const char* named = ::secure_getenv(X509_get_default_cert_file_env());
    bundle->path = named != nullptr ? named : X509_get_default_cert_file();
    bundle->lookup = bundleMethod() != nullptr ? X509_STORE_add_lookup(m_store, bundleMethod()) : nullptr;
    if (bundle->lookup == nullptr || X509_LOOKUP_set_method_data(bundle->lookup, bundle.get()) != 1) {
        DebugPrintCryptoErrorMsg("crypto::TrustStore");
        return false;
    }
    BundleOnDemand* owned = bundle.release();
    X509_LOOKUP* directory = X509_STORE_add_lookup(m_store, X509_LOOKUP_hash_dir());
    X509_LOOKUP* uris = X509_STORE_add_lookup(m_store, X509_LOOKUP_store());
    if (directory == nullptr || uris == nullptr || X509_STORE_set_ex_data(m_store, bundleIndex(), owned) != 1) {
        DebugPrintCryptoErrorMsg("crypto::TrustStore");
        return false;
    }
    X509_LOOKUP_add_dir(directory, nullptr, X509_FILETYPE_DEFAULT);
    X509_LOOKUP_add_store(uris, nullptr);
    X509_STORE_set_get_issuer(m_store, &issuerOnDemand);
    // A missing system directory leaves entries that no caller asked about.
    ERR_clear_error();
    return true;
}

bool TrustStore::isControllerCA(const X509* certificate) const
{
    for (int i = 0; i < sk_X509_num(m_controllerCAs); ++i) {
        if (X509_cmp(certificate, sk_X509_value(m_controllerCAs, i)) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace crypto
} // namespace zqsrv
