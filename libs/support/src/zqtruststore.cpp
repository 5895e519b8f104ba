#include "zqtruststore.h"

#include "crootpath.h"
#include "zqcrypto.h"

#include <openssl/err.h>

#include <sys/stat.h>

#include <cstdlib>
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
    X509_STORE_set_default_paths(m_store);
    // A missing system bundle or directory leaves entries that no caller asked about.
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
