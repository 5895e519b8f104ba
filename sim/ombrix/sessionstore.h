#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ombrix {

// The controller's accounts (kept in the state directory's "accounts.json", mode 0600,
// as salted password hashes)
// and its open Redfish sessions (in memory only, as a controller forgets them on restart).
class SessionStore
{
public:
    struct Session
    {
        std::string id;
        std::string user;
        std::string token;
    };

    explicit SessionStore(std::string accountsFile);

    void load();
    void setAccount(const std::string& user, const std::string& password);
    bool removeAccount(const std::string& user);
    bool checkPassword(const std::string& user, const std::string& password) const;
    std::vector<std::string> accountNames() const;

    // The token is tokenBytes random bytes as hex text (the channel's session ids are 32 characters).
    Session create(const std::string& user, size_t tokenBytes = 32);
    bool findByToken(const std::string& token, Session& out) const;
    bool findById(const std::string& id, Session& out) const;
    bool remove(const std::string& id);
    // Ends the session with that id, or every session for an empty id; answers how many ended.
    int expire(const std::string& id);
    std::vector<Session> list() const;

private:
    struct Account
    {
        std::string salt;
        std::string hash;
    };
    void saveAccounts() const;

    std::string m_file;
    mutable std::mutex m_mutex;
    std::map<std::string, Account> m_accounts;
    std::map<std::string, Session> m_sessions; // by id
};

} // namespace ombrix
