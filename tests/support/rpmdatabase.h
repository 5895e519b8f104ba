#pragma once

#include "nuvtest.h"

#include <string>

namespace nuvtest {

// An rpm database below the root holding one "nuv" package of version 6.6.0, the
// program's own as the host's package database lists it; rpm finds it through the
// macros file of HOME, which lives as long as this object.
class RpmDatabase
{
public:
    RpmDatabase();
    RpmDatabase(const RpmDatabase&) = delete;
    RpmDatabase& operator=(const RpmDatabase&) = delete;

    // Replaces the installed "nuv" by one of the release ("115.1").
    void install(const std::string& release);

private:
    static void run(const std::string& command);
    std::string m_home;
    ScopedEnv m_env;
};

} // namespace nuvtest
