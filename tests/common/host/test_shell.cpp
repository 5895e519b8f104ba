/*
 * Runs the CGlobal shell helpers with real commands and checks result, log and files together.
 * runSystemCommand() and runProgramStatus() reduce the way a child ended to one number,
 * execShellCommand() also demands output, and runCommandToFile() sends the output through a file
 * and reads it back. shellQuote() is what lets a path or value enter a command text as one word.
 * The fixture's log is cleared between cases, since logged() would otherwise find entries of an
 * earlier command.
 */
#include "processtest.h"

#include <chrono>
#include <sys/stat.h>
#include <unistd.h>

using processtest::LoggedTest;

class ShellCommands : public LoggedTest
{
};
using processtest::rootPath;

namespace {
// Values that would run something if they ever became shell syntax.
const char* const kHostile[] = {
    "it's",
    "a\"b",
    "x; touch \"$NUV_ROOT/pwned\"",
    "$(touch \"$NUV_ROOT/pwned\")",
    "`touch \"$NUV_ROOT/pwned\"`",
    "line\ntouch \"$NUV_ROOT/pwned\"",
    "-rf",
    "' ; touch \"$NUV_ROOT/pwned\" ; '",
    "",
    "* ?",
};
} // namespace

TEST_F(ShellCommands, SystemCommandFoldsTheWaitStatus)
{
    // raw is the status as wait() reports it: an exit code is stored times 256, so 3 appears as
    // 768 and 127 as 32512, while a signal number stays as it is. result is the exit code or the
    // signal number, so a 9 alone does not tell which of the two it was.
    struct Row
    {
        const char* command;
        int result;
        const char* raw;
    } rows[] = {
        {"true", 0, "(0)"},
        {"exit 3", 3, "(768)"},
        {"kill -9 $$", 9, "(9)"},
        {"no-such-program-nuvtest", 127, "(32512)"},
    };
    for (const Row& row : rows) {
        m_syslog.clear();
        EXPECT_EQ(CGlobal::runSystemCommand(QString::fromUtf8(row.command), true), row.result) << row.command;
        EXPECT_TRUE(logged(std::string("System command completed with return code ") + row.raw)) << logText();
        EXPECT_TRUE(logged("The operation return code is : (" + std::to_string(row.result) + ")")) << row.command;
    }
    m_syslog.clear();
    EXPECT_EQ(CGlobal::runSystemCommand(QStringLiteral("exit 4"), false), 4);
    // With the second argument false, the command runs without an entry in the log.
    EXPECT_FALSE(logged("System command"));
}

TEST_F(ShellCommands, SystemCommandTextIsUtf8)
{
    const QString file = rootPath("/grüße.txt");
    EXPECT_EQ(CGlobal::runSystemCommand(QStringLiteral("echo ö > ") + CGlobal::shellQuote(file), false), 0);
    // The ö passes through the command text and the ü and ß through the quoted path; a wrong
    // encoding would change the content or create a file under another name.
    EXPECT_EQ(nuvtest::readFile(file.toStdString()), "ö\n");
}

TEST_F(ShellCommands, ProgramStatusRunsAnArgumentList)
{
    EXPECT_EQ(
        CGlobal::runProgramStatus(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 5")}, false),
        5);
    // A death by signal gives the signal number, and TERM is 15.
    EXPECT_EQ(CGlobal::runProgramStatus(QStringLiteral("/bin/sh"),
                                        {QStringLiteral("-c"), QStringLiteral("kill -TERM $$")}, false),
              15);
    // A program that cannot be started gives 1 here, unlike the 127 that the shell reports for an
    // unknown command.
    EXPECT_EQ(CGlobal::runProgramStatus(QStringLiteral("no-such-program-nuvtest"), {}, false), 1);
    nuvtest::ScopedEnv scale("NUV_TIME_SCALE", "10");
    // A timeout gives 1 as well, so only the log tells the cases apart. At scale 10 the 2000 ms
    // pass in about 200 ms of real time, long before the sleep ends.
    EXPECT_EQ(CGlobal::runProgramStatus(QStringLiteral("sleep"), {QStringLiteral("30")}, true, 2000), 1);
    EXPECT_TRUE(logged("did not finish within 2000 ms"));
}

TEST_F(ShellCommands, ExecShellCommandNeedsSuccessAndOutput)
{
    // Blanks alone are trimmed to nothing and count as failure even with exit code 0. A nonzero
    // exit code fails too, yet the trimmed output is still handed over. Text on standard error
    // never reaches the output.
    struct Row
    {
        const char* command;
        bool result;
        const char* output;
        const char* error;
    } rows[] = {
        {"echo '  hi  '; echo ignored >&2", true, "hi", nullptr},
        {"echo '   '", false, "", "failed with return code (0)"},
        {"echo partial; exit 2", false, "partial", "failed with return code (2)"},
    };
    for (const Row& row : rows) {
        m_syslog.clear();
        QByteArray out = "untouched";
        EXPECT_EQ(CGlobal::execShellCommand(QString::fromUtf8(row.command), out), row.result) << row.command;
        EXPECT_EQ(out, QByteArray(row.output)) << row.command;
        // A null error marks the successful row, for which no entry is looked up.
        if (row.error != nullptr) {
            EXPECT_TRUE(logged(std::string("The command ") + row.command + " " + row.error)) << logText();
        }
    }
}

TEST_F(ShellCommands, ExecShellCommandGivesUpAfterItsBudgetWithoutAnEntry)
{
    nuvtest::ScopedEnv scale("NUV_TIME_SCALE", "100");
    QByteArray out = "untouched";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(CGlobal::execShellCommand(QStringLiteral("sleep 40; echo late"), out));
    const auto realMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // At scale 100 this means a budget of at least 25000 ms of program time. The upper bound is
    // far below the 40 real seconds of the sleep, so the call cannot have waited for the command.
    EXPECT_GE(realMs, 250);
    EXPECT_LT(realMs, 5000);
    // Giving up leaves the output alone, unlike a command that ends with a nonzero code.
    EXPECT_EQ(out, QByteArray("untouched"));
    EXPECT_FALSE(logged("failed with return code"));
}

TEST_F(ShellCommands, CommandToFileQuotesThePathAndReplacesWhatWasThere)
{
    // The blanks and the apostrophe would break the redirection if the path were not quoted.
    const QString file = rootPath("/out dir/it's out.txt");
    nuvtest::makeDirs(rootPath("/out dir").toStdString());
    const std::string victim = nuvtest::root() + "/victim.txt";
    nuvtest::writeFile(victim, "keep");
    // A link already stands at the output path. The victim keeps its text only if the link is
    // replaced and not written through.
    ASSERT_EQ(::symlink(victim.c_str(), file.toUtf8().constData()), 0);

    QString command = QStringLiteral("echo hello");
    QByteArray out;
    ASSERT_TRUE(CGlobal::runCommandToFile(command, out, file, {}, true));
    // The command is changed in place to include the redirection, so a caller must set it anew
    // before the next call, as done below.
    EXPECT_EQ(command, QStringLiteral("echo hello > ") + CGlobal::shellQuote(file));
    // The output comes back with its line feed; it is not trimmed as in execShellCommand().
    EXPECT_EQ(out, QByteArray("hello\n"));
    EXPECT_FALSE(nuvtest::exists(file.toStdString()));
    EXPECT_EQ(nuvtest::readFile(victim), "keep");

    command = QStringLiteral("echo kept");
    ASSERT_TRUE(CGlobal::runCommandToFile(command, out, file, {}, false));
    // The last argument decides whether the file is removed after reading: true left none above,
    // false leaves it here.
    EXPECT_EQ(nuvtest::readFile(file.toStdString()), "kept\n");
}

TEST_F(ShellCommands, CommandToFileOnTheNullDeviceRemovesNothing)
{
    QString command = QStringLiteral("echo gone");
    QByteArray out = "untouched";
    ASSERT_TRUE(CGlobal::runCommandToFile(command, out, QStringLiteral("/dev/null"), {}, true));
    EXPECT_TRUE(out.isEmpty());
    struct stat st
    {
    };
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    // Existence alone would prove little: had the device been removed, a later redirection could
    // have made a regular file in its place.
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    command = QStringLiteral("true");
    const QString missing = rootPath("/no/such/dir/out.txt");
    // The command itself would succeed, but the shell cannot open a file in a missing directory,
    // so there is nothing to read back.
    EXPECT_FALSE(CGlobal::runCommandToFile(command, out, missing, {}, true));
    EXPECT_TRUE(logged("Could not open the file : " + missing.toStdString()));
}

TEST(ShellQuote, EveryValueComesBackAsOneWordAndRunsNothing)
{
    for (const char* value : kHostile) {
        const QString text = QString::fromUtf8(value);
        QByteArray out;
        int code = -1;
        QByteArray err;
        // printf prints one pair of brackets for each word. A value kept whole gives exactly its
        // own pair and then [x], while a split or expanded value gives more pairs. The trailing x
        // also shows that the quoting ends where the value does.
        ASSERT_TRUE(CGlobal::runProcessWithExitCode(
            QString(), QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("printf '[%s]' ") + CGlobal::shellQuote(text) + QStringLiteral(" x")},
            out, err, code, 5000));
        EXPECT_EQ(QString::fromUtf8(out), QStringLiteral("[%1][x]").arg(text)) << value;
    }
    // One check after the loop is enough, because the file would remain whichever value had
    // created it.
    EXPECT_FALSE(nuvtest::exists(nuvtest::root() + "/pwned"));
}

TEST_F(ShellCommands, HexBytesAreOneEntryOfLowerCaseDigits)
{
    const unsigned char bytes[] = {0x00, 0x0A, 0xFF};
    CGlobal::logHexBytes(bytes, 3);
    // The bytes are not padded, so 0x0A is written as "a". Finding them in one piece shows that
    // they share an entry.
    EXPECT_TRUE(logged(":: 0 a ff")) << logText();
}
