/*
 * Builds a login of either kind and wipes its secrets on destruction; useSalt decides which fields
 * IsValid looks at.
 */
#include "appaccount/appaccountcredentials.h"

AppAccountCredentials::~AppAccountCredentials()
{
    salt.WipeAndClear();
    password.WipeAndClear();
}

AppAccountCredentials AppAccountCredentials::WithSalt(const zqsrv::String& salt)
{
    AppAccountCredentials c;
    c.salt = salt;
    c.useSalt = true;
    return c;
}

AppAccountCredentials AppAccountCredentials::WithUser(const zqsrv::String& userName, const zqsrv::String& password)
{
    AppAccountCredentials c;
    c.userName = userName;
    c.password = password;
    return c;
}

bool AppAccountCredentials::IsValid() const
{
    // A user login needs both parts: a name with an empty password is refused.
    return useSalt ? !salt.IsEmpty() : !userName.IsEmpty() && !password.IsEmpty();
}
