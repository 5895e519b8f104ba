// The update manager's log gatherer, run as the stand-in of sim/bin from where the
// program finds it.
#include "czqxupadapter.h"
#include "loggedtest.h"
#include "simhost.h"

#include <QFileInfo>

#include <utime.h>

#include <algorithm>
#include <filesystem>

using nuvtest::path;
using nuvtest::rootPath;

namespace {

const char kArchive[] = "XUP_NUV_Logs_20260101-000000.tar.gz";

class Gatherlogs : public nuvtest::LoggedTest
{
protected:
    void SetUp() override
    {
        LoggedTest::SetUp();
        staging = path("/opt/nuv/staging");
        nuvtest::makeDirs(staging);
    }
    void installOwn() { nuvtest::sim::installTool("gatherlogs.sh", "/opt/nuv/bin/gatherlogs.sh"); }
    // The archive path is an output argument. It is set to "unchanged" before each call, so a test
    // can tell a path that was written from one that was left alone.
    bool gather(const char* operation, bool useStaged, bool move, bool ownLogs, bool debranded)
    {
        archive = QStringLiteral("unchanged");
        return CZQXUPAdapter::gatherlogs(QString::fromLatin1(operation), useStaged, move,
                                         QString::fromStdString(staging), archive, ownLogs, debranded);
    }
    // One inner list of arguments per run, in the order of the runs; a run without arguments is an
    // empty list.
    std::vector<std::vector<std::string>> calls() const { return nuvtest::sim::calls("gatherlogs.sh"); }

    std::string staging;
    QString archive;
};

// A missing directory counts as an empty one, since directory_iterator would throw on it. The
// names are sorted because the iteration order is unspecified.
std::vector<std::string> filesIn(const std::string& dir)
{
    std::vector<std::string> names;
    if (std::filesystem::exists(dir)) {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST_F(Gatherlogs, TheArchiveIsRenamedAfterTheOperationWhereTheGathererRan)
{
    installOwn();
    nuvtest::sim::setState("gatherlogs.sh", "archive", "the logs");
    ASSERT_TRUE(gather("Error", false, false, true, false));
    EXPECT_EQ(archive, rootPath("/opt/nuv/bin/Error_") + QLatin1String(kArchive));
    EXPECT_EQ(nuvtest::readFile(archive.toStdString()), "the logs");
    EXPECT_EQ(calls(), (std::vector<std::vector<std::string>>{{"-nuvlogs"}}));
    EXPECT_TRUE(logged("In gatherlogs(); programName=" + path("/opt/nuv/bin/gatherlogs.sh") + " argList=-nuvlogs"));
    EXPECT_TRUE(logged("Logs file name: " + archive.toStdString()));
    EXPECT_TRUE(filesIn(CZQXUPAdapter::logsDirectory().toStdString()).empty()) << "nothing moved";
}

TEST_F(Gatherlogs, ArgumentsForDebugLogsAndOwnLogs)
{
    installOwn();
    nuvtest::makeDirs(path("/opt/nuv/tmp"));
    // canonicalFilePath() gives an empty string for a path that doesn't exist, so the directory
    // has to be made first. The expected argument is the path with its links resolved.
    const std::string temp = QFileInfo(rootPath("/opt/nuv/tmp")).canonicalFilePath().toStdString();
    ASSERT_TRUE(gather("Stage", false, false, true, true));
    ASSERT_TRUE(gather("Stage", false, false, false, true));
    // A missing temporary directory hands the staging directory on instead.
    gTempDir.setPath(rootPath("/opt/nuv/none"));
    ASSERT_TRUE(gather("Stage", false, false, false, true));
    EXPECT_TRUE(logged("TEMP path is empty passing " + staging + " as debuglogdir to gatherlog"));
    ASSERT_TRUE(gather("Stage", false, false, false, false));
    // The debranded flag adds --debuglogdir with "/xup" appended to the directory, and own logs
    // add -nuvlogs after it. The last run asked for neither, so its list is empty but still counts
    // as a run.
    EXPECT_EQ(calls(), (std::vector<std::vector<std::string>>{{"--debuglogdir", temp + "/xup", "-nuvlogs"},
                                                              {"--debuglogdir", temp + "/xup"},
                                                              {"--debuglogdir", staging + "/xup"},
                                                              {}}));
}

TEST_F(Gatherlogs, TheStagedCopyRunsOnlyWhenAskedForAndPresent)
{
    installOwn();
    const struct
    {
        bool staged;
        bool useStaged;
        const char* ranIn;
    } rows[] = {
        {true, true, "/opt/nuv/staging"},
        {true, false, "/opt/nuv/bin"},
        {false, true, "/opt/nuv/bin"},
    };
    for (const auto& row : rows) {
        // Takes away the copy an earlier row installed, or the last row would not test the way
        // back to the installed gatherer. Removing a file that isn't there is no error.
        std::filesystem::remove(staging + "/gatherlogs.sh");
        if (row.staged) {
            nuvtest::sim::installTool("gatherlogs.sh", "/opt/nuv/staging/gatherlogs.sh");
        }
        ASSERT_TRUE(gather("Deploy", row.useStaged, false, false, false)) << row.ranIn;
        // The archive is renamed in the directory of the script that ran, so its path tells which
        // copy was used.
        EXPECT_EQ(archive, rootPath(std::string(row.ranIn) + "/Deploy_" + kArchive)) << row.ranIn;
        EXPECT_TRUE(nuvtest::exists(archive.toStdString())) << row.ranIn;
        // The second and third rows produce the same path. Without this the third could pass on
        // the file of the second.
        std::filesystem::remove(archive.toStdString());
    }
}

TEST_F(Gatherlogs, FailuresLeaveTheArchivePathAlone)
{
    // Neither the staged copy nor the installed one exists yet, so this has to come before
    // installOwn().
    EXPECT_FALSE(gather("Stage", true, true, false, false)) << "no gatherer at all";
    EXPECT_TRUE(logged("Unable to collect logs ; gatherlogs file doesn't exist"));
    EXPECT_EQ(archive, QStringLiteral("unchanged"));

    installOwn();
    const struct
    {
        const char* file;
        const char* content;
        bool result;
        const char* message;
    } rows[] = {
        {"output", "nothing gathered\n", false, "Error while locating logs file"},
        {"exit", "3", false, "Error while locating logs file"},
        // Only an archive file in the gatherer's directory counts.
        {"output", "Logs are available at XUP_NUV_Logs_../../../vital/x.tar.gz\n", false,
         "Error while locating logs file"},
        {"output", "Logs are available at XUP_NUV_Logs_never-written.tar.gz\n", false,
         "Error while locating logs file"},
        {"output", "Logs are available at XUP_NUV_Logs_dir.tar.gz\n", false, "Error while locating logs file"},
        // The gatherer's exit code is not looked at once it named its archive.
        {"status", "5", true, "Logs file name: "},
    };
    // "." and "..", which the pattern cannot name alone, are directories like this one.
    nuvtest::makeDirs(path("/opt/nuv/bin/XUP_NUV_Logs_dir.tar.gz"));
    for (const auto& row : rows) {
        // Drops the state of the row before; otherwise its "output" would still be in force when
        // the "status" row expects a normal archive.
        std::filesystem::remove_all(nuvtest::sim::stateDir("gatherlogs.sh"));
        nuvtest::sim::setState("gatherlogs.sh", row.file, row.content);
        EXPECT_EQ(gather("Stage", false, false, false, false), row.result) << row.file << " " << row.content;
        EXPECT_TRUE(logged(row.message)) << row.file;
        // Compares two booleans: the path must be unchanged exactly when the call fails.
        EXPECT_EQ(archive == QStringLiteral("unchanged"), !row.result) << row.file;
    }
    std::filesystem::remove_all(nuvtest::sim::stateDir("gatherlogs.sh"));
    // The delay and the time scale work together to take the gatherer past its time limit. That
    // failure has a message of its own, different from the one about locating the file.
    nuvtest::sim::setState("gatherlogs.sh", "delay", "5");
    nuvtest::ScopedEnv scale("NUV_TIME_SCALE", "1000");
    EXPECT_FALSE(gather("Stage", false, false, false, false)) << "a gatherer past its time limit";
    EXPECT_TRUE(logged("Error while running gatherlogs process"));
}

TEST_F(Gatherlogs, AnArchiveThatCannotBeRenamedIsNamedWhereItLies)
{
    installOwn();
    // The new name is taken by a directory that is not empty.
    nuvtest::writeFile(path("/opt/nuv/bin/Stage_") + kArchive + "/taken", "");
    // A failed rename does not fail the call: the logs exist, so the answer is true and the path
    // keeps the gatherer's own name.
    ASSERT_TRUE(gather("Stage", false, false, false, false));
    EXPECT_EQ(archive, rootPath("/opt/nuv/bin/") + QLatin1String(kArchive));
    EXPECT_TRUE(nuvtest::exists(archive.toStdString()));
    EXPECT_TRUE(logged("Unable to rename the logs file"));
}

TEST_F(Gatherlogs, MovedArchivesAreCutBackToTheSixNewest)
{
    installOwn();
    const std::string logs = CZQXUPAdapter::logsDirectory().toStdString();
    // Seven archives of earlier runs, the oldest first.
    for (int i = 0; i < 7; ++i) {
        const std::string name = logs + "/Stage_XUP_NUV_Logs_old" + std::to_string(i) + ".tar.gz";
        nuvtest::writeFile(name, "old");
        // The age is set by hand, because files written one after the other may share a time
        // stamp. old0 gets 1000000 and old6 gets 1000600, so old0 is the first to go.
        const struct utimbuf times = {1000000 + i * 100, 1000000 + i * 100};
        ASSERT_EQ(::utime(name.c_str(), &times), 0);
    }
    // A zip archive is renamed but stays where it is.
    nuvtest::sim::setState("gatherlogs.sh", "name", "ZQXUP_Logs_1.zip");
    ASSERT_TRUE(gather("Verify", false, true, false, false));
    EXPECT_TRUE(nuvtest::exists(path("/opt/nuv/bin/Verify_ZQXUP_Logs_1.zip")));
    // The clean-up runs although the zip itself was not moved: seven old archives become six.
    EXPECT_EQ(filesIn(logs).size(), 6u);
    EXPECT_FALSE(nuvtest::exists(logs + "/Stage_XUP_NUV_Logs_old0.tar.gz")) << "the oldest goes";

    nuvtest::sim::setState("gatherlogs.sh", "name", kArchive);
    // This archive is moved, which makes seven again, so old1, now the oldest, goes and six
    // remain.
    ASSERT_TRUE(gather("Verify", false, true, false, false));
    EXPECT_TRUE(logged("Gatherlogs copied to " + logs + " directory successfully"));
    // After a move the path handed back is still the one in the gatherer's directory, where the
    // file no longer lies.
    EXPECT_FALSE(nuvtest::exists(archive.toStdString())) << "moved away";
    const std::vector<std::string> kept = filesIn(logs);
    EXPECT_EQ(kept.size(), 6u);
    EXPECT_TRUE(std::find(kept.begin(), kept.end(), std::string("Verify_") + kArchive) != kept.end());
    EXPECT_FALSE(nuvtest::exists(logs + "/Stage_XUP_NUV_Logs_old1.tar.gz"));
}

TEST(DebrandedXup, BuildFilesNameTheBuild)
{
    // 800 and 799 sit on the two sides of the limit, and a directory without a build file counts
    // as not debranded.
    const struct
    {
        const char* file;
        bool debranded;
    } rows[] = {{"zqxup800_b12.txt", true}, {"zqxup799_b12.txt", false}, {nullptr, false}};
    for (const auto& row : rows) {
        // Each row has a directory of its own, so no build file of another row can be found in it.
        const std::string dir = nuvtest::path("/opt/nuv/staging/") + (row.file ? row.file : "none");
        nuvtest::makeDirs(dir);
        if (row.file != nullptr) {
            nuvtest::writeFile(dir + "/" + row.file, "");
        }
        EXPECT_EQ(CZQXUPAdapter::isDebrandedXup(QString::fromStdString(dir)), row.debranded)
            << (row.file ? row.file : "no build file");
    }
}
