#include "processtest.h"

#include <QRegExp>

#include <functional>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using processtest::LoggedTest;

class LockFiles : public LoggedTest
{
};
using processtest::rootPath;

namespace {
// Runs the question in a second process; its answer.
int inAnotherProcess(const std::function<int()>& question)
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(question());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int lockInAnotherProcess(int kind)
{
    return inAnotherProcess([kind] { return CGlobal::lockFileForConcurrency(kind); });
}

int probeInAnotherProcess(int kind)
{
    return inAnotherProcess([kind] { return CGlobal::isAnotherInstanceRunning(kind) ? 1 : 0; });
}

int modeOf(const QString& path)
{
    struct stat st
    {
    };
    return ::stat(path.toUtf8().constData(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}
} // namespace

TEST_F(LockFiles, OnDemandLockIsExclusiveBetweenProcesses)
{
    const QString file = rootPath("/opt/nuv/tmp/ondemand.lock");
    EXPECT_EQ(lockInAnotherProcess(1), 0) << "nobody holds the lock yet";
    ASSERT_EQ(CGlobal::lockFileForConcurrency(1), 0);
    EXPECT_EQ(modeOf(file), 0700);
    EXPECT_TRUE(logged("Locked the on demand file lock=" + file.toStdString()));
    EXPECT_EQ(CGlobal::lockFileForConcurrency(1), 0) << "a second call of the holder keeps its lock";

    m_syslog.clear();
    EXPECT_EQ(lockInAnotherProcess(1), 1);
    EXPECT_TRUE(fileLogged("Could not lock ondemand lock file=" + file.toStdString()));
    EXPECT_EQ(CGlobal::releaseOnDemandLock(), 0);
    EXPECT_EQ(lockInAnotherProcess(1), 1) << "the release leaves the lock in place";
    EXPECT_EQ(lockInAnotherProcess(0), 0) << "the service lock is another file";
}

TEST_F(LockFiles, EveryOtherKindIsTheServiceLock)
{
    ASSERT_EQ(CGlobal::lockFileForConcurrency(7), 0);
    EXPECT_TRUE(nuvtest::exists(nuvtest::path("/opt/nuv/tmp/service.lock")));
    EXPECT_EQ(lockInAnotherProcess(0), 1);
    EXPECT_EQ(lockInAnotherProcess(7), 1);
    EXPECT_TRUE(fileLogged("Could not lock service lock file="));
}

TEST_F(LockFiles, LockWithoutTheTemporaryDirectoryFails)
{
    gTempDir.setPath(rootPath("/no/such/dir"));
    EXPECT_EQ(CGlobal::lockFileForConcurrency(1), 1);
    EXPECT_TRUE(logged("Unable to get temp path"));
    EXPECT_TRUE(logged("Unable to create  file"));
    EXPECT_FALSE(CGlobal::isAnotherInstanceRunning(1)) << "no lock file holds nobody back";
}

// The one-shot probe takes the on-demand lock and keeps it; the service's probe asks nothing.
TEST_F(LockFiles, TheOneShotProbeHoldsTheOnDemandLock)
{
    EXPECT_EQ(probeInAnotherProcess(1), 0) << "nobody holds the lock yet, and it ends with its process";
    EXPECT_FALSE(CGlobal::isAnotherInstanceRunning(1));
    EXPECT_TRUE(logged("Locked the on demand file lock=" + rootPath("/opt/nuv/tmp/ondemand.lock").toStdString()));
    EXPECT_FALSE(CGlobal::isAnotherInstanceRunning(1)) << "the holder asks again";
    EXPECT_EQ(probeInAnotherProcess(1), 1);
    EXPECT_EQ(lockInAnotherProcess(1), 1);

    ASSERT_EQ(CGlobal::lockFileForConcurrency(0), 0);
    EXPECT_EQ(probeInAnotherProcess(0), 0) << "the service lock is held, the service's probe stays empty";
}

TEST(InstallationGuid, FixedLowerCaseUuid)
{
    const QString guid = CGlobal::getInstallationGuid();
    EXPECT_TRUE(
        QRegExp(QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")).exactMatch(guid));
    EXPECT_EQ(guid, CGlobal::getInstallationGuid());
    EXPECT_EQ(guid, QStringLiteral("7e9d63af-6ed7-67e4-374d-2980f4eaf841"));
}
