#pragma once

#include "zqstring.h"

// The program's application identity at the controller: the id and name of its
// application account and the application secret, which salts the app-token cipher.
// The secret is a build setting (libs/buildsecrets); never log it or show it.
class CNuvAppIdentity
{
public:
    CNuvAppIdentity() = delete;

    static const char* appId();   // 36 characters
    static const char* appName(); // "Integrated Nuvarro Tools"
    static const char* secret();  // 72 characters

    static zqsrv::String appIdText() { return zqsrv::String(appId()); }
};
