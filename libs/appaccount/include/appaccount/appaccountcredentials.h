#pragma once

#include "zqstring.h"

// How an app-account operation logs in to the controller: with the app token
// (useSalt, the application secret as the store's salt) or with a controller
// user's name and password. The salt and the password are wiped when it goes.
struct AppAccountCredentials
{
    zqsrv::String salt;
    zqsrv::String userName;
    zqsrv::String password;
    bool useSalt = false;

    AppAccountCredentials() = default;
    AppAccountCredentials(const AppAccountCredentials& other) = default;
    AppAccountCredentials& operator=(const AppAccountCredentials& other) = default;
    ~AppAccountCredentials();

    static AppAccountCredentials WithSalt(const zqsrv::String& salt);
    static AppAccountCredentials WithUser(const zqsrv::String& userName, const zqsrv::String& password);

    // A salt for an app-token login, or both user name and password otherwise.
    bool IsValid() const;
};
