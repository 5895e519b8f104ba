#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace ombrix {

// The controller's application accounts: Id, the application's HostAppId and
// HostAppName, its current app token and whether it is active. Kept in the state
// directory's "appaccounts.json" (mode 0600), read on first use.
//
// An app-token login with "ComputedAT" must carry the token derived from the
// current one (SP 800-108 KBKDF in feedback mode, HMAC-SHA-384, the HostAppName
// as label and the HostAppId as context); the derived value then becomes the
// account's token. A login without it carries the current token, which stays. In
// legacy mode the controller does not know "ComputedAT" and refuses a login that
// sends it.
class AppAccountStore
{
public:
    struct Account
    {
        std::string id;
        std::string hostAppId;
        std::string hostAppName;
        std::string token;
        bool active = true;
    };

    enum class Login { Ok, Unknown, Inactive, WrongToken, ComputedUnknown };

    explicit AppAccountStore(std::string file);

    std::vector<Account> list() const;
    bool find(const std::string& id, Account& out) const;
    // A new account with a fresh token (the next free number as Id when id is empty);
    // false when the Id, or through HTTP the HostAppId, is taken already.
    bool create(Account& account, bool allowSameApp);
    bool remove(const std::string& id);
    // A fresh token; the account is active again.
    bool recreate(const std::string& id, Account& out);
    bool setActive(const std::string& id, bool active);
    bool setToken(const std::string& id, const std::string& token);

    Login login(const std::string& hostAppId, const std::string& appToken, bool computed, Account& out);
    void setLegacy(bool legacy);

    // The token that follows token for the application (32 lower-case hex
    // characters), written out from the HMAC formula; empty for a token that is
    // not 32 hex characters.
    static std::string nextToken(const std::string& token, const std::string& hostAppName,
                                 const std::string& hostAppId);

private:
    void ensureLoaded() const;
    void save() const;
    Account* byId(const std::string& id);

    std::string m_file;
    mutable std::mutex m_mutex;
    mutable bool m_loaded = false;
    mutable std::vector<Account> m_accounts;
    bool m_legacy = false;
};

} // namespace ombrix
