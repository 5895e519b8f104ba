#pragma once

#include "detect/detect.h"

#include <QString>

// The program's application account at a next-generation controller: detecting the
// generation, and creating, removing and reactivating the account together with its
// app token on the host, with the program's own application identity. Library codes
// become the results below, each failure logged once with the library's code and text.
// No user name, password, token or application secret reaches the log.
//
// Holds nothing; the application-account commands make one per command. Calls block
// for the library's network and file work (detection can take minutes).
class COmbrixSeven
{
public:
    enum Result {
        Success = 0,
        Failure = 1,
        AccountExists = 132,  // create: the local app-token store already holds the id
        AccountMissing = 133, // remove: the local app-token store does not hold the id
        VnicUnreachable = 134 // detect: the virtual NIC did not answer
    };

    // 0 with the generation; 134 leaves the type as it was, any other failure sets it to 0.
    int detectOmbrixType(OmbrixType& type);
    // A null user name or password (no value at all) is refused here; empty texts go on
    // to the library, which refuses them. setVnicServer: also point a client at the
    // virtual NIC afterwards (the commands pass false).
    int createAppAccount(const QString& userName, const QString& password, bool setVnicServer);
    // Removes the account at the controller, then the local token (logged in with it).
    int removeAppAccount();
    // Re-creates an account the controller made inactive; no readiness check first, so
    // an unreachable virtual NIC shows as the library's code.
    int reactivateAppAccount(const QString& userName, const QString& password);
};
