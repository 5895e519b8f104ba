/*
 * Holds the application accounts in a vector mirrored to one JSON file and decides app-token
 * logins against it. Each account operation takes m_mutex and calls ensureLoaded before it touches
 * the vector; a change is written out by save before the call returns. byId, ensureLoaded and save
 * take no lock themselves, so their callers must hold it. A computed login runs the stored token
 * through nextToken and stores the result, so each success moves the account one step along a
 * chain of tokens.
 */
#include "appaccountstore.h"

#include "fileutil.h"
#include "hextext.h"
#include "jsonutil.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace ombrix {

namespace {

// Written as hex this gives the 32 characters nextToken insists on; the same constant sets the 128
// output bits named in the derivation message.
const size_t kTokenBytes = 16;

// The sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both strings. Its
// running time does not depend on where the contents differ.
bool sameSecret(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Most significant byte first whatever the host's byte order, as both sides must hash the same
// bytes: 128 becomes 00 00 00 80.
std::string be32(uint32_t v)
{
    std::string out(4, '\0');
    out[0] = static_cast<char>(v >> 24);
    out[1] = static_cast<char>(v >> 16);
    out[2] = static_cast<char>(v >> 8);
    out[3] = static_cast<char>(v);
    return out;
}

} // namespace

AppAccountStore::AppAccountStore(std::string file) : m_file(std::move(file)) {}

std::string AppAccountStore::nextToken(const std::string& token, const std::string& hostAppName,
                                       const std::string& hostAppId)
{
    std::string key;
    // A token of another length or with non-hex characters yields an empty result, which login
    // turns into WrongToken instead of an exception.
    if (token.size() != 2 * kTokenBytes || !fromHex(token, key)) {
        return std::string();
    }
    // The IV is the SHA-384 digest of the decoded token, 48 bytes, so it needs no exchange between
    // the two sides.
    unsigned char iv[EVP_MAX_MD_SIZE];
    unsigned int ivLength = 0;
    if (EVP_Digest(key.data(), key.size(), iv, &ivLength, EVP_sha384(), nullptr) != 1) {
        throw std::runtime_error("cannot hash an app token");
    }
    // One feedback iteration: IV, counter 1, label, a zero byte, context, the output bits.
    const std::string message = std::string(reinterpret_cast<const char*>(iv), ivLength) + be32(1) + hostAppName +
                                std::string(1, '\0') + hostAppId + be32(8 * kTokenBytes);
    unsigned char mac[EVP_MAX_MD_SIZE];
    size_t macLength = 0;
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA384", nullptr, key.data(), key.size(),
                  reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, sizeof(mac),
                  &macLength) == nullptr) {
        throw std::runtime_error("cannot derive an app token");
    }
    OPENSSL_cleanse(&key[0], key.size());
    // Only the first 16 of the 48 MAC bytes become the new token, matching the output length at
    // the end of the message.
    return toHex(mac, kTokenBytes);
}

// Const because list and find also load on first use, hence the mutable members. When readFile
// fails, the list simply starts empty.
void AppAccountStore::ensureLoaded() const
{
    if (m_loaded) {
        return;
    }
    m_loaded = true;
    std::string text;
    if (!readFile(m_file, text)) {
        return;
    }
    Json::Value root;
    std::string err;
    if (!parseJson(text, root, &err) || !root["AppAccounts"].isArray()) {
        throw std::runtime_error("cannot read the app-account file " + m_file + ": " + err);
    }
    // JsonCpp reads an absent member as null, so a missing text field becomes an empty string and
    // a missing "Active" makes the account inactive, although a new Account defaults to active.
    for (const auto& a : root["AppAccounts"]) {
        Account account;
        account.id = a["Id"].asString();
        account.hostAppId = a["HostAppId"].asString();
        account.hostAppName = a["HostAppName"].asString();
        account.token = a["AppToken"].asString();
        account.active = a["Active"].asBool();
        m_accounts.push_back(account);
    }
}

// Rewrites the whole file from the vector. The array is set up before the loop so that an empty
// list is stored as [] and not null, which ensureLoaded would reject.
void AppAccountStore::save() const
{
    Json::Value root(Json::objectValue);
    root["AppAccounts"] = Json::Value(Json::arrayValue);
    for (const auto& a : m_accounts) {
        Json::Value entry(Json::objectValue);
        entry["Id"] = a.id;
        entry["HostAppId"] = a.hostAppId;
        entry["HostAppName"] = a.hostAppName;
        entry["AppToken"] = a.token;
        entry["Active"] = a.active;
        root["AppAccounts"].append(entry);
    }
    writeFileAtomic(m_file, prettyJson(root), 0600);
}

// The pointer leads into m_accounts: it is good only while the lock is held and until the next
// push_back or erase.
AppAccountStore::Account* AppAccountStore::byId(const std::string& id)
{
    for (auto& a : m_accounts) {
        if (a.id == id) {
            return &a;
        }
    }
    return nullptr;
}

std::vector<AppAccountStore::Account> AppAccountStore::list() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ensureLoaded();
    return m_accounts;
}

bool AppAccountStore::find(const std::string& id, Account& out) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ensureLoaded();
    for (const auto& a : m_accounts) {
        if (a.id == id) {
            out = a;
            return true;
        }
    }
    return false;
}

// Fills in the generated Id and token in the caller's account, so the caller can report them. The
// HostAppId test comes first and is skipped with allowSameApp.
bool AppAccountStore::create(Account& account, bool allowSameApp)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ensureLoaded();
    if (!allowSameApp && std::any_of(m_accounts.begin(), m_accounts.end(),
                                     [&](const Account& a) { return a.hostAppId == account.hostAppId; })) {
        return false;
    }
    if (account.id.empty()) {
        // One above the highest number in use, without filling gaps: Ids 1, 2 and 5 give 6. An Id
        // that does not start with a number counts as 0 and has no influence.
        long next = 1;
        for (const auto& a : m_accounts) {
            next = std::max(next, std::strtol(a.id.c_str(), nullptr, 10) + 1);
        }
        account.id = std::to_string(next);
    } else if (byId(account.id) != nullptr) {
        return false;
    }
    if (account.token.empty()) {
        account.token = randomHex(kTokenBytes);
    }
    m_accounts.push_back(account);
    save();
    return true;
}

bool AppAccountStore::remove(const std::string& id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ensureLoaded();
    const auto it = std::find_if(m_accounts.begin(), m_accounts.end(), [&](const Account& a) { return a.id == id; });
    if (it == m_accounts.end()) {
        return false;
    }
    m_accounts.erase(it);
    save();
    return true;
}

// The previous token stops working at once. The copy into out is made after save, so it carries
// the new token and the active state.
bool AppAccountStore::recreate(const std::string& id, Account& out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ensureLoaded();
    Account* a = byId(id);
    if (a == nullptr) {
        return false;
    }
    a->token = randomHex(kTokenBytes);
    a->active = true;
    save();
    out = *a;
    return true;
}

bool AppAccountStore::setActive(const std::string& id, bool active)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ensureLoaded();
    Account* a = byId(id);
    if (a == nullptr) {
        return false;
    }
    a->active = active;
    save();
    return true;
}

// The token is stored unchecked. One that is not 32 hex characters can still serve a plain login,
// but a computed login on it ends in WrongToken.
bool AppAccountStore::setToken(const std::string& id, const std::string& token)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ensureLoaded();
    Account* a = byId(id);
    if (a == nullptr) {
        return false;
    }
    a->token = token;
    save();
    return true;
}

AppAccountStore::Login AppAccountStore::login(const std::string& hostAppId, const std::string& appToken, bool computed,
                                              Account& out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ensureLoaded();
    // Checked before the lookup, so legacy mode gives this answer even for an unknown HostAppId.
    if (computed && m_legacy) {
        return Login::ComputedUnknown;
    }
    const auto it =
        std::find_if(m_accounts.begin(), m_accounts.end(), [&](const Account& a) { return a.hostAppId == hostAppId; });
    if (it == m_accounts.end()) {
        return Login::Unknown;
    }
    if (!it->active) {
        return Login::Inactive;
    }
    const std::string expected = computed ? nextToken(it->token, it->hostAppName, it->hostAppId) : it->token;
    // An empty expected value never matches, so an account without a token cannot be entered with
    // an empty one.
    if (expected.empty() || !sameSecret(expected, appToken)) {
        return Login::WrongToken;
    }
    if (computed) {
        // The chain advances only after a match: with T0 stored, the client sends T1 and T1 is
        // stored, so the next computed login needs T2. A failed attempt leaves T0 in place.
        it->token = expected;
        save();
    }
    out = *it;
    return Login::Ok;
}

void AppAccountStore::setLegacy(bool legacy)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_legacy = legacy;
}

} // namespace ombrix
