/*
 * Checks the on-demand and service file locks between processes, and the fixed installation GUID.
 * A process that holds a lock gets it again when it asks, so contention can only be seen from a
 * second process: the helpers fork a child, ask the question there and bring the answer back as
 * its exit status. The test process usually plays the holder, and a lock taken by a child is gone
 * once that child ends.
 */
#include "processtest.h"

#include <QRegExp>

#include <filesystem>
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
    // The child leaves through _exit, so it runs neither the exit handlers nor the rest of the
    // test inherited from the parent. Only the low 8 bits of an exit status survive, so answers
    // have to lie within 0 to 255.
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(question());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal gives -1, which matches neither of the answers 0 and 1 that the
    // tests expect.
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
    // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100700
    // becomes 0700. stat follows links, and a path that cannot be examined gives -1.
    return ::stat(path.toUtf8().constData(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}
} // namespace

TEST_F(LockFiles, OnDemandLockIsExclusiveBetweenProcesses)
{
    const QString file = rootPath("/opt/nuv/tmp/ondemand.lock");
    // The child creates the lock file and takes the lock, yet the parent can lock it next because
    // the child's hold ended with its process.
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

// Only a regular file at the lock's name is the lock: a link is not followed (its target
// neither made nor changed), and a directory or a FIFO is no lock file; none of them
// holds the command up, each refuses it. A file that was there keeps its mode.
TEST_F(LockFiles, TheOnDemandLockIsOnlyARegularFileAtItsName)
{
    const std::string lock = nuvtest::path("/opt/nuv/tmp/ondemand.lock");
    const std::string target = nuvtest::root() + "/elsewhere/file";
    nuvtest::makeDirs(nuvtest::root() + "/elsewhere");
    enum Kind { LinkToFile, LinkToNothing, Directory, Fifo, RegularFile };
    const struct
    {
        const char* name;
        Kind kind;
        // Expected from both the lock call and the probe: 1 means refused, 0 means that the lock
        // was taken.
        int result;
    } rows[] = {
        {"a link to a file", LinkToFile, 1},     {"a link to nothing", LinkToNothing, 1},
        {"a directory", Directory, 1},           {"a FIFO", Fifo, 1},
        {"a file of mode 0644", RegularFile, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Only this row has a target. In the row with a link to nothing, opening through the link
        // with creation would make the target, which is checked further down.
        if (row.kind == LinkToFile) {
            nuvtest::writeFile(target, "kept", 0644);
        }
        switch (row.kind) {
        case LinkToFile:
        case LinkToNothing:
            ASSERT_EQ(::symlink(target.c_str(), lock.c_str()), 0);
            break;
        case Directory:
            nuvtest::makeDirs(lock);
            break;
        case Fifo:
            // Opening a FIFO in one direction normally waits for a peer, and none ever comes here,
            // so a blocking open would hang the test.
            ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
            break;
        case RegularFile:
            nuvtest::writeFile(lock, "", 0644);
            break;
        }
        const std::string refusal = "Unable to create " + lock + " file";
        // The child writes its refusal to the log file, which keeps the messages of earlier rows.
        // Only the increase is compared: one more for a refused row, none for the regular file.
        const size_t refusals = nuvtest::occurrences(nuvtest::readFile(gLogFilePath.toStdString()), refusal);
        EXPECT_EQ(lockInAnotherProcess(1), row.result);
        EXPECT_EQ(nuvtest::occurrences(nuvtest::readFile(gLogFilePath.toStdString()), refusal) - refusals,
                  row.result != 0 ? 1u : 0u);
        EXPECT_EQ(probeInAnotherProcess(1), row.result) << "the one-shot probe answers as the lock did";
        if (row.kind == LinkToFile) {
            EXPECT_EQ(modeOf(QString::fromStdString(target)), 0644);
            EXPECT_EQ(nuvtest::readFile(target), "kept");
        } else if (row.kind == RegularFile) {
            EXPECT_EQ(modeOf(QString::fromStdString(lock)), 0644);
        } else {
            EXPECT_FALSE(nuvtest::exists(target)) << "nothing is made through the name";
        }
        std::error_code ignored;
        // remove_all takes away a directory as well as a single file, but it removes a link
        // without following it, so the target needs its own removal. The error code keeps a
        // missing target from throwing.
        std::filesystem::remove_all(lock, ignored);
        std::filesystem::remove(target, ignored);
    }
}

TEST_F(LockFiles, EveryOtherKindIsTheServiceLock)
{
    // Kind 7 stands for any number without a meaning of its own: it takes service.lock, so
    // children asking with 0 or with 7 are both turned away.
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
    // The two spaces surround an empty path: without a temporary directory no lock file name is
    // ever built.
    EXPECT_TRUE(logged("Unable to create  file"));
    EXPECT_TRUE(CGlobal::isAnotherInstanceRunning(1)) << "a lock that cannot be taken holds the command back";
    QString path;
    // The plain call folds every failure into 1, while this one tells a file that could not be
    // opened from other outcomes.
    EXPECT_EQ(CGlobal::takeOnDemandLock(path), CGlobal::OnDemandLock::NotOpened);
}

// The one-shot probe takes the on-demand lock and keeps it; the service's probe asks nothing.
TEST_F(LockFiles, TheOneShotProbeHoldsTheOnDemandLock)
{
    EXPECT_EQ(probeInAnotherProcess(1), 0) << "nobody holds the lock yet, and it ends with its process";
    // The answer false also means that this process now holds the lock, which is why the children
    // below are refused.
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
    // Two equal calls would not notice a changed constant, so the value is pinned literally as
    // well.
    EXPECT_EQ(guid, QStringLiteral("7e9d63af-6ed7-67e4-374d-2980f4eaf841"));
}
