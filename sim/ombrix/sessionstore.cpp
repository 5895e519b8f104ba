#include "sessionstore.h"

#include "fileutil.h"
#include "hextext.h"
#include "jsonutil.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace ombrix {

namespace {

// Salted SHA-256, so the state directory never holds a password in the clear.
std::string passwordHash(const std::string& salt, const std::string& password)
{
    const std::string input = salt + ":" + password;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(input.data(), input.size(), md, &len, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("cannot hash a password");
    }
    return toHex(md, len);
}

bool sameSecret(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

SessionStore::SessionStore(std::string accountsFile) : m_file(std::move(accountsFile)) {}

void SessionStore::load()
{
    std::string text;
    if (!readFile(m_file, text)) {
        return;
    }
    Json::Value root;
    std::string err;
    if (!parseJson(text, root, &err) || !root["Accounts"].isArray()) {
        throw std::runtime_error("cannot read the accounts file " + m_file + ": " + err);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& a : root["Accounts"]) {
        if (a["UserName"].isString() && a["Salt"].isString() && a["PasswordHash"].isString()) {
            m_accounts[a["UserName"].asString()] = Account{a["Salt"].asString(), a["PasswordHash"].asString()};
        }
    }
}

void SessionStore::saveAccounts() const
{
    Json::Value root(Json::objectValue);
    root["Accounts"] = Json::Value(Json::arrayValue);
    for (const auto& a : m_accounts) {
        Json::Value entry(Json::objectValue);
        entry["UserName"] = a.first;
        entry["Salt"] = a.second.salt;
        entry["PasswordHash"] = a.second.hash;
        root["Accounts"].append(entry);
    }
    writeFileAtomic(m_file, prettyJson(root), 0600);
}

void SessionStore::setAccount(const std::string& user, const std::string& password)
{
    Account account;
    account.salt = randomHex(16);
    account.hash = passwordHash(account.salt, password);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_accounts[user] = account;
    saveAccounts();
}

bool SessionStore::removeAccount(const std::string& user)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_accounts.erase(user) == 0) {
        return false;
    }
    saveAccounts();
    return true;
}

bool SessionStore::checkPassword(const std::string& user, const std::string& password) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_accounts.find(user);
    return it != m_accounts.end() && sameSecret(it->second.hash, passwordHash(it->second.salt, password));
}

std::vector<std::string> SessionStore::accountNames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> out;
    for (const auto& a : m_accounts) {
        out.push_back(a.first);
    }
    return out;
}

SessionStore::Session SessionStore::create(const std::string& user, size_t tokenBytes)
{
    Session s;
    s.id = randomHex(8);
    s.user = user;
    s.token = randomHex(tokenBytes);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sessions[s.id] = s;
    return s;
}

bool SessionStore::findByToken(const std::string& token, Session& out) const
{
    if (token.empty()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& s : m_sessions) {
        if (sameSecret(s.second.token, token)) {
            out = s.second;
            return true;
        }
    }
    return false;
}

bool SessionStore::findById(const std::string& id, Session& out) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_sessions.find(id);
    if (it == m_sessions.end()) {
        return false;
    }
    out = it->second;
    return true;
}

bool SessionStore::remove(const std::string& id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sessions.erase(id) > 0;
}

int SessionStore::expire(const std::string& id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (id.empty()) {
        const int n = static_cast<int>(m_sessions.size());
        m_sessions.clear();
        return n;
    }
    return static_cast<int>(m_sessions.erase(id));
}

std::vector<SessionStore::Session> SessionStore::list() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Session> out;
    for (const auto& s : m_sessions) {
        out.push_back(s.second);
    }
    return out;
}

} // namespace ombrix
