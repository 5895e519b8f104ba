/*
 * Builds an empty package and registers it in a scratch rpm database, which rpm finds through the
 * macros file in a substituted HOME.
 */
#include "rpmdatabase.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace nuvtest {

// m_env is built from m_home, so m_home must stay declared first.
RpmDatabase::RpmDatabase() : m_home(root() + "/home"), m_env("HOME", m_home.c_str())
{
    writeFile(m_home + "/.rpmmacros",
              "%_dbpath " + root() + "/rpmdb\n%_topdir " + root() + "/rpmbuild\n%_tmppath " + root() + "/rpmtmp\n");
    makeDirs(root() + "/rpmtmp");
    run("rpm --initdb");
}

void RpmDatabase::install(const std::string& release)
{
    // The closing true keeps a first install, with nothing to erase, from counting as a failure.
    run("rpm -e --justdb --nodeps nuv >/dev/null 2>&1; true");
    const std::string specFile = root() + "/nuv.rpmspec";
    writeFile(specFile, "Name: nuv\nVersion: 6.6.0\nRelease: " + release +
                            "\nSummary: t\nLicense: none\nBuildArch: noarch\n%description\nt\n%files\n");
    run("rpmbuild -bb --quiet '" + specFile + "' >/dev/null 2>&1 && rpm -i --justdb --nodeps " + root() +
        "/rpmbuild/RPMS/noarch/nuv-6.6.0-" + release + ".noarch.rpm 2>/dev/null");
}

// A failing command marks the test failed, but the caller carries on.
void RpmDatabase::run(const std::string& command)
{
    // The paths are the case's root, which holds no quote.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

} // namespace nuvtest
