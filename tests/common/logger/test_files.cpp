/*
 * Checks which log file is picked in a directory, and how the process-wide logger starts, stops
 * and copes with a file it cannot open. The LogFilePath cases ask CGlobal::logFilePath and compare
 * its answer and the files left on disk. The GlobalLogger cases go through startGlobalLogger and
 * look at the log text, the captured system log or the file itself. They share gLogger and
 * gLogFilePath, and a start while a logger exists changes nothing, so destroyGlobalLogger must
 * come before a second start.
 */
#include "loggertest.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

using namespace loggertest;

namespace {

struct FileSpec
{
    const char* name;
    qint64 size;
};

QStringList filesIn(const QString& dir)
{
    QStringList names = QDir(dir).entryList(QDir::Files, QDir::Name);
    return names;
}

// A failed ASSERT leaves only this helper, and the calling test goes on; the macro also needs the
// void return type.
void makeFile(const QString& path, qint64 size)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(size)); // sparse: the size is what counts
}

} // namespace

TEST(LogFilePath, ChoosesReusesAndDeletes)
{
    // The size at which a file counts as full: one of 9999999 bytes is used again, one of 10000000
    // sends the log to the next number.
    const qint64 full = 10000000;
    struct Row
    {
        const char* what;
        const char* name;
        std::vector<FileSpec> files;
        const char* expected;
        // What is on disk after the call. A new expected name is absent here, because logFilePath
        // returns a path without creating the file.
        std::vector<const char*> remaining;
    };
    // With nuv_9.log and a full nuv_10.log, text order would take 9 as the newest and reuse it. By
    // number 10 is the newest, so the answer is nuv_11.log and nuv_9.log is deleted.
    const std::vector<Row> rows = {
        {"empty directory", "nuvservice", {}, "nuvservice_1.log", {}},
        {"small file is reused", "nuvservice", {{"nuvservice_1.log", 500}}, "nuvservice_1.log", {"nuvservice_1.log"}},
        {"just below the limit", "nuv", {{"nuv_1.log", full - 1}}, "nuv_1.log", {"nuv_1.log"}},
        {"exactly full, alone", "nuv", {{"nuv_1.log", full}}, "nuv_2.log", {"nuv_1.log"}},
        {"full newest, older deleted",
         "nuvservice",
         {{"nuvservice_1.log", 10}, {"nuvservice_2.log", 10}, {"nuvservice_3.log", full}},
         "nuvservice_4.log",
         {"nuvservice_3.log"}},
        {"numbers compare as numbers", "nuv", {{"nuv_9.log", 1}, {"nuv_10.log", full}}, "nuv_11.log", {"nuv_10.log"}},
        {"older files stay while the newest has room",
         "nuv",
         {{"nuv_1.log", full}, {"nuv_2.log", 3}},
         "nuv_2.log",
         {"nuv_1.log", "nuv_2.log"}},
        {"unnumbered and foreign names are left alone",
         "nuvservice",
         {{"nuvservice_old.log", 1}, {"nuv_1.log", 1}, {"nuvservice_2.log", full}},
         "nuvservice_3.log",
         {"nuv_1.log", "nuvservice_2.log", "nuvservice_old.log"}},
        {"only unnumbered", "nuv", {{"nuv_x.log", 1}}, "nuv_1.log", {"nuv_x.log"}},
    };
    for (const Row& row : rows) {
        // Each row gets its own directory, so files left by one row cannot change the number
        // chosen in the next.
        const QString dir = rootPath("/opt/nuv/tmp/") + QString::fromLatin1(row.what).replace(' ', '_');
        ASSERT_TRUE(QDir().mkpath(dir));
        for (const FileSpec& f : row.files) {
            makeFile(dir + "/" + f.name, f.size);
        }
        EXPECT_EQ(CGlobal::logFilePath(dir, QString::fromLatin1(row.name)), dir + "/" + row.expected) << row.what;
        QStringList remaining;
        for (const char* r : row.remaining) {
            remaining << QString::fromLatin1(r);
        }
        std::sort(remaining.begin(), remaining.end());
        EXPECT_EQ(filesIn(dir), remaining) << row.what;
    }
}

TEST(LogFilePath, MissingDirectoryIsNotCreated)
{
    const QString dir = rootPath("/opt/nuv/missing");
    EXPECT_EQ(CGlobal::logFilePath(dir, QStringLiteral("nuv")), dir + "/nuv_1.log");
    EXPECT_FALSE(QDir(dir).exists());
}

class GlobalLogger : public LoggerTest
{
};

TEST_F(GlobalLogger, StartsOnceInTheWorkDirectory)
{
    startGlobalLogger("nuvservice");
    EXPECT_EQ(gLogFilePath, rootPath("/opt/nuv/tmp/nuvservice_1.log"));
    EXPECT_EQ(gLogger->name(), QStringLiteral("Global"));
    CLogger* first = gLogger;
    // The second start asks for another name, yet the logger, the path and the single banner stay
    // as they were.
    CGlobal::initGlobalLogger(QStringLiteral("nuv"));
    EXPECT_EQ(gLogger, first);
    EXPECT_EQ(gLogFilePath, rootPath("/opt/nuv/tmp/nuvservice_1.log"));
    EXPECT_EQ(logText().count(QStringLiteral("NUV Log")), 1);

    // A restart appends a banner to the same file; the path outlives the logger.
    CGlobal::destroyGlobalLogger();
    EXPECT_EQ(gLogger, nullptr);
    EXPECT_FALSE(gLogFilePath.isEmpty());
    NUV_INFO(QStringLiteral("nobody listens")); // must not fail
    CGlobal::initGlobalLogger(QStringLiteral("nuvservice"));
    EXPECT_EQ(logText().count(QStringLiteral("NUV Log")), 2);
    EXPECT_FALSE(logText().contains(QStringLiteral("nobody listens")));
}

TEST_F(GlobalLogger, UnopenableFileDropsEntriesQuietly)
{
    // Neither the choice of the path nor the start creates the directory, so without it the open
    // must fail.
    ASSERT_TRUE(QDir(rootPath("/opt/nuv/tmp")).removeRecursively());
    nuvtest::SyslogCapture syslog;
    startGlobalLogger();
    EXPECT_EQ(gLogFilePath, rootPath("/opt/nuv/tmp/nuv_1.log"));
    // Taken after the start, so the comparison below counts only what the lost entry and
    // flushAudit add, which must be nothing.
    const size_t notices = syslog.entries().size(); // the open failure itself
    NUV_ERROR(QStringLiteral("lost"));
    gLogger->flushAudit();
    EXPECT_EQ(syslog.entries().size(), notices);
    EXPECT_FALSE(QDir(rootPath("/opt/nuv/tmp")).exists());
}

TEST_F(GlobalLogger, APlantedLinkOrFifoAtTheLogFileIsRefusedAndReported)
{
    const std::string logFile = nuvtest::path("/opt/nuv/tmp/nuv_1.log");
    const std::string victim = nuvtest::path("/etc/victim");
    const struct
    {
        const char* name;
        const char* reason;
        void (*plant)(const std::string& at, const std::string& target);
    } rows[] = {
        {"link", "it is a symbolic link",
         [](const std::string& at, const std::string& target) { ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0); }},
        {"dangling link", "it is a symbolic link",
         [](const std::string& at, const std::string&) { ASSERT_EQ(::symlink("/no/such/file", at.c_str()), 0); }},
        {"fifo", "", [](const std::string& at, const std::string&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
    };
    for (const auto& row : rows) {
        nuvtest::writeFile(victim, "precious");
        ::unlink(logFile.c_str());
        // A blocking open of a FIFO for writing waits for a reader, and there is none here, so the
        // fifo row also shows that the start does not hang.
        row.plant(logFile, victim);
        nuvtest::SyslogCapture syslog;
        startGlobalLogger();
        NUV_ERROR(QStringLiteral("appended"));
        CGlobal::destroyGlobalLogger();
        EXPECT_EQ(nuvtest::readFile(victim), "precious") << row.name;
        EXPECT_NE(syslog.text().find("Unable to open the log file " + logFile + ": " + row.reason), std::string::npos)
            << row.name << ": " << syslog.text();
    }
    // A new log file is the owner's and the group's to read, whatever the umask.
    ::unlink(logFile.c_str());
    // With no umask bits the file gets exactly the mode the logger asks for, so a request for 0666
    // would show as 0666.
    const mode_t old = ::umask(0);
    startGlobalLogger();
    ::umask(old);
    struct stat st
    {
    };
    ASSERT_EQ(::stat(logFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(GlobalLogger, CloseLoggingDestroysTheLogger)
{
    startGlobalLogger();
    CGlobal::closeLogging();
    EXPECT_EQ(gLogger, nullptr);
    CGlobal::closeLogging(); // twice is harmless
}
