/*
 * Keeps the accounts, with salted password hashes in a file, and the open sessions, which live in
 * memory only and are lost at a restart. There is no timer: open(), the two find methods and
 * list() first end the sessions that have been idle too long. Channel sessions are exempt from
 * both the idle timeout and the limit. One mutex guards accounts, sessions and settings;
 * saveAccounts() and endIdleSessions() expect it to be held already.
 */
#include "sessionstore.h"

#include "fileutil.h"
#include "hextext.h"
#include "jsonutil.h"
#include "timescale.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace ombrix {

namespace {

// Salted SHA-256, so the state directory never holds a password in the clear.
std::string passwordHash(const std::string& salt, const std::string& password)
{
    // Stored hashes depend on this exact layout, so changing it would lock out every account
    // already in the file.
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
    // CRYPTO_memcmp takes the same time wherever the first difference lies, so timing doesn't show
    // how much of a guess was right. It needs equal lengths, which the size check ensures.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

SessionStore::SessionStore(std::string accountsFile) : m_file(std::move(accountsFile)) {}

void SessionStore::load()
{
    std::string text;
    // A file that can't be read means no accounts yet, as at a first start, whereas one with
    // broken content stops the load with an error.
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
        // An entry that lacks one of the three texts is skipped. If a user name occurs twice, the
        // later entry wins.
        if (a["UserName"].isString() && a["Salt"].isString() && a["PasswordHash"].isString()) {
            m_accounts[a["UserName"].asString()] = Account{a["Salt"].asString(), a["PasswordHash"].asString()};
        }
    }
}

// Writes the whole list each time. The caller holds m_mutex; taking it here again would deadlock.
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
    // Each call draws a new salt, so setting the same password again still gives a different hash.
    // The hashing is done before the lock is taken, to keep the lock short.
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

// The caller holds m_mutex. The timeout is applied at the time of the check and not stored per
// session, so a changed value also covers sessions already open.
void SessionStore::endIdleSessions()
{
    const auto idle = std::chrono::milliseconds(scaledMs(m_timeoutSeconds * 1000));
    const Clock::time_point now = Clock::now();
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (!it->second.session.channel && now - it->second.lastUse > idle) {
            // erase() returns the next element; stepping on from the erased one would be invalid.
            it = m_sessions.erase(it);
        } else {
            ++it;
        }
    }
}

bool SessionStore::open(const std::string& user, Session& out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Idle sessions go first, so they don't use up places under the limit.
    endIdleSessions();
    if (m_limit >= 0) {
        const auto open =
            std::count_if(m_sessions.begin(), m_sessions.end(),
                          [](const std::pair<const std::string, Entry>& e) { return !e.second.session.channel; });
        // With a limit of 2, two logins and one channel session, the count is 2 and the third
        // login is refused. A negative limit skips the count altogether.
        if (open >= m_limit) {
            return false;
        }
    }
    out = Session{randomHex(8), user, randomHex(32), false};
    m_sessions[out.id] = Entry{out, Clock::now()};
    return true;
}

// Never refused, as the limit isn't consulted. An empty token asks for a generated one; otherwise
// the session takes the caller's.
SessionStore::Session SessionStore::openForChannel(const std::string& user, const std::string& token)
{
    const Session s{randomHex(8), user, token.empty() ? randomHex(16) : token, true};
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sessions[s.id] = Entry{s, Clock::now()};
    return s;
}

// The one lookup that renews a session: findById() and list() leave lastUse alone, so looking at a
// session doesn't keep it open. The map is keyed by id, hence the scan over all tokens.
bool SessionStore::findByToken(const std::string& token, Session& out)
{
    if (token.empty()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Has to come before the scan, or a session past its timeout would be renewed by the very
    // request that should find it gone.
    endIdleSessions();
    for (auto& e : m_sessions) {
        if (sameSecret(e.second.session.token, token)) {
            e.second.lastUse = Clock::now();
            out = e.second.session;
            return true;
        }
    }
    return false;
}

bool SessionStore::findById(const std::string& id, Session& out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    endIdleSessions();
    const auto it = m_sessions.find(id);
    if (it == m_sessions.end()) {
        return false;
    }
    out = it->second.session;
    return true;
}

bool SessionStore::remove(const std::string& id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sessions.erase(id) > 0;
}

// An empty id ends every session, channel sessions included. The result is the number ended, which
// is 0 or 1 for a given id.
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

std::vector<SessionStore::Session> SessionStore::list()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    endIdleSessions();
    std::vector<Session> out;
    for (const auto& e : m_sessions) {
        out.push_back(e.second.session);
    }
    return out;
}

void SessionStore::setTimeoutSeconds(int seconds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_timeoutSeconds = seconds;
}

int SessionStore::timeoutSeconds() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_timeoutSeconds;
}

// A lower limit ends no open session; it only makes open() refuse until enough of them are gone.
void SessionStore::setLimit(int limit)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_limit = limit;
}

int SessionStore::limit() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_limit;
}

} // namespace ombrix
