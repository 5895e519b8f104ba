#pragma once

#include "loggedtest.h"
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

// An rpm database below the root holding one "nuv" package; rpm finds it through
// the macros file of HOME.
class RpmDatabase
{
public:
    RpmDatabase() : m_home(nuvtest::root() + "/home"), m_env("HOME", m_home.c_str())
    {
        nuvtest::writeFile(m_home + "/.rpmmacros", "%_dbpath " + nuvtest::root() + "/rpmdb\n%_topdir " +
                                                       nuvtest::root() + "/rpmbuild\n%_tmppath " + nuvtest::root() +
                                                       "/rpmtmp\n");
        nuvtest::makeDirs(nuvtest::root() + "/rpmtmp");
        run("rpm --initdb");
    }
    void install(const std::string& release)
    {
        run("rpm -e --justdb --nodeps nuv >/dev/null 2>&1; true");
        const std::string specFile = nuvtest::root() + "/nuv.rpmspec";
        nuvtest::writeFile(specFile, "Name: nuv\nVersion: 6.6.0\nRelease: " + release +
                                         "\nSummary: t\nLicense: none\nBuildArch: noarch\n%description\nt\n%files\n");
        run("rpmbuild -bb --quiet '" + specFile + "' >/dev/null 2>&1 && rpm -i --justdb --nodeps " + nuvtest::root() +
            "/rpmbuild/RPMS/noarch/nuv-6.6.0-" + release + ".noarch.rpm 2>/dev/null");
    }

private:
    static void run(const std::string& command)
    {
        ASSERT_EQ(CGlobal::runSystemCommand(q(command), false), 0) << command;
    }
    std::string m_home;
    nuvtest::ScopedEnv m_env;
};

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
