#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ombrix {

// The controller's accounts (kept in the state directory's "accounts.json", mode 0600,
// as salted password hashes)
// and its open Redfish sessions (in memory only, as a controller forgets them on restart).
// A Redfish session ends after the session time-out without a request (program time,
// as NUV_TIME_SCALE divides it) and no more than the limit of them are open at once;
// a channel login's session ends with its device handle instead.
class SessionStore
{
public:
    struct Session
    {
        std::string id;
        std::string user;
        std::string token;
        bool channel = false;
    };
    static const int kDefaultTimeoutSeconds = 1800;

    explicit SessionStore(std::string accountsFile);

    void load();
    void setAccount(const std::string& user, const std::string& password);
    bool removeAccount(const std::string& user);
    bool checkPassword(const std::string& user, const std::string& password) const;
    std::vector<std::string> accountNames() const;

    // A Redfish session with a token of 32 random bytes as hex text; false when the
    // limit is reached.
    bool open(const std::string& user, Session& out);
    // A channel login's session: the token given, or 16 random bytes as hex text (the
    // channel's session ids are 32 characters).
    Session openForChannel(const std::string& user, const std::string& token);
    // Finding a session by its token is a request of it: its idle time starts again.
    bool findByToken(const std::string& token, Session& out);
    bool findById(const std::string& id, Session& out);
    bool remove(const std::string& id);
    // Ends the session with that id, or every session for an empty id; answers how many ended.
    int expire(const std::string& id);
    std::vector<Session> list();

    void setTimeoutSeconds(int seconds);
    int timeoutSeconds() const;
    // -1: no limit.
    void setLimit(int limit);
    int limit() const;

private:
    using Clock = std::chrono::steady_clock;
    struct Account
    {
        std::string salt;
        std::string hash;
    };
    struct Entry
    {
        Session session;
        Clock::time_point lastUse;
    };
    void saveAccounts() const;
    // Drops the Redfish sessions idle for longer than the time-out; needs the lock.
    void endIdleSessions();

    std::string m_file;
    mutable std::mutex m_mutex;
    std::map<std::string, Account> m_accounts;
    std::map<std::string, Entry> m_sessions; // by id
    int m_timeoutSeconds = kDefaultTimeoutSeconds;
    int m_limit = -1;
};

} // namespace ombrix
