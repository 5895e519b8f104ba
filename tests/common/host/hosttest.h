#pragma once

#include "loggedtest.h"
#include "rpmdatabase.h"
#include "simhost.h"

#include <ostream>
#include <string>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace hosttest {

using nuvtest::rootPath;

inline QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

using nuvtest::RpmDatabase;

// Every case runs against the stand-ins of sim/bin with the global logger started;
// what it logs is read back from the system-log copy.
class HostProbes : public nuvtest::LoggedTest
{
protected:
    void TearDown() override
    {
        gServerSupported = true;
        gServiceMode = false;
        CGlobal::resetComponentVersionCache();
        LoggedTest::TearDown();
    }
    void forceExit(const std::string& tool, const std::string& status, const std::string& key = std::string())
    {
        nuvtest::sim::setState(tool, key.empty() ? "exit" : "exit." + key, status);
    }

    nuvtest::sim::ScopedSimPath m_simPath;
};

} // namespace hosttest
