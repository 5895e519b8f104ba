/*
 * Tests the help command and the executor that reports a request refused with an error code. The
 * help text is checked three ways: printed in this process from a parsed command line, searched
 * for each command and setting name, and printed by a separate driver program whose data directory
 * the test fills or leaves empty. The driver cases look at exit code, console output and log files
 * together. The error executor is tested here through its static decisions alone, with null
 * collaborators, so no controller is needed.
 */
#include "executortest.h"

#include "ccommandlineparser.h"
#include "cerrorcommandexecutor.h"
#include "chelpcommandexecutor.h"
#include "commandid.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using executortest::q;

namespace {

std::string shippedHelpText()
{
    // Read from the source tree, so the expected text is the very file that is delivered and a
    // change of wording needs no change here.
    return nuvtest::readFile(nuvtest::sourceDir() + "/data/OnDemandHelp.txt");
}

// The help executor built for a command line, as the factory builds it for id 1.
class HelpTest : public nuvtest::LoggedTest
{
protected:
    // What "nuv <line>" prints; result is the executor's answer.
    std::string runHelp(const std::string& line, bool quiet, int& result)
    {
        CCommandLineParser parser(nullptr);
        EXPECT_TRUE(parser.parse(q(line))) << line;
        bool found = false;
        // Ties the line to the help command: without this check a line parsed as some other
        // command would still print help, because the executor below is built regardless.
        EXPECT_EQ(parser.getCommandObject()->getInt(QStringLiteral("command_index"), found), CMD_HELP) << line;
        CHelpCommandExecutor executor(false, quiet, nullptr);
        EXPECT_TRUE(executor.isCommandAllowed());
        // result is set inside the captured call, through the caller's reference, because the
        // function's own return value is the printed text.
        return nuvtest::captureStdout([&] { result = executor.execute(); });
    }
};

struct DriverRun
{
    // Stays -1 when the driver does not start, crashes or runs out of time, and so differs from
    // both exit codes the rows expect, 0 and 1.
    int exitCode = -1;
    std::string out;
};

// The help driver installed as "<root>/opt/nuv/bin/nuv", so that its "../data" is the
// case's own, and run with the line.
DriverRun runInstalledDriver(const std::string& line, bool quiet)
{
    const std::string bin = nuvtest::path("/opt/nuv/bin");
    nuvtest::makeDirs(bin);
    // The log files are looked for here. The test removes the directory before each row, so it has
    // to be made again before the driver starts.
    nuvtest::makeDirs(nuvtest::path("/opt/nuv/tmp"));
    // copy_file throws when the target exists, and the rows after the first find the driver
    // already in place.
    if (!nuvtest::exists(bin + "/nuv")) {
        std::filesystem::copy_file(nuvtest::binDir() + "/help-driver", bin + "/nuv");
    }
    QStringList arguments{q(line)};
    if (quiet) {
        arguments << QStringLiteral("quiet");
    }
    QProcess process;
    process.start(q(bin + "/nuv"), arguments);
    DriverRun run;
    // Waits a minute at most. The exit code is taken over after a normal exit alone, since it
    // means nothing after a crash.
    if (process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit) {
        run.exitCode = process.exitCode();
    }
    run.out = process.readAllStandardOutput().toStdString();
    return run;
}

// The INFO entry that holds the text, or empty.
std::string infoEntry(const std::string& log, const std::string& text)
{
    const size_t at = log.find(text);
    if (at == std::string::npos) {
        return std::string();
    }
    // Steps back from the text to the start of its line, because the level stands there. A text on
    // the first line has no line end before it and is taken from position 0.
    const size_t start = log.rfind('\n', at);
    const std::string entry = log.substr(start == std::string::npos ? 0 : start + 1, at - start + text.size());
    // Text logged at another level counts as not found, so the caller's comparison with an empty
    // string covers both cases.
    return entry.rfind("[INFO]", 0) == 0 ? entry : std::string();
}

std::string logFileText()
{
    std::string text;
    // The iterator throws if the directory is missing, so this must come after a driver run, which
    // creates it. The order of the files is unspecified, which does no harm to a plain search.
    for (const auto& entry : std::filesystem::directory_iterator(nuvtest::path("/opt/nuv/tmp"))) {
        if (entry.path().extension() == ".log") {
            text += nuvtest::readFile(entry.path().string());
        }
    }
    return text;
}

} // namespace

TEST_F(HelpTest, EveryHelpWordPrintsTheShippedTextUnchangedAndLogsNothingOfIt)
{
    const std::string text = shippedHelpText();
    // Makes sure the word searched for in the log below is part of the text. Otherwise the check
    // that it was not logged would prove nothing.
    ASSERT_NE(text.find("-deployreboot"), std::string::npos);
    for (const char* line : {"-help", "/HELP", "-?", "/?"}) {
        m_syslog.clear();
        int result = -1;
        // The extra line end is added on printing; the text itself, with its blanks and line
        // breaks, must come out as it is in the file.
        EXPECT_EQ(runHelp(line, false, result), text + "\n") << line;
        EXPECT_EQ(result, 0) << line;
        EXPECT_FALSE(logged("-deployreboot")) << line << ": " << logText();
    }
    int result = -1;
    // A quiet run still succeeds: nothing is printed, and the result is 0 and not an error.
    EXPECT_EQ(runHelp("-help", true, result), "");
    EXPECT_EQ(result, 0);
}

TEST(HelpFile, TheShippedTextNamesEveryCommandTheParserKnows)
{
    const QString text = QString::fromStdString(shippedHelpText());
    const char* words[] = {"help",
                           "?",
                           "status",
                           "stage",
                           "deploy",
                           "deployreboot",
                           "set",
                           "importconfig",
                           "exportconfig",
                           "register",
                           "deregister",
                           "clearstaging",
                           "activate",
                           "stop",
                           "start",
                           "version",
                           "deployfinish",
                           "verify",
                           "isselfupdate",
                           "configure",
                           "importkeys",
                           "importconfigfromwpk",
                           "clearombrixcreds",
                           "addcertificate",
                           "clearcertificate"};
    for (const char* word : words) {
        // The word must be followed by a blank, a comma or a line end, so "-deploy" is not
        // satisfied by "-deployreboot" or "-deployfinish". The escape is needed for "?", which is
        // an operator in a pattern. Multiline mode lets "^" match at the start of each line and
        // not just of the whole text.
        const QString pattern =
            QStringLiteral("(^|[ ,])-%1[ ,\\n]").arg(QRegularExpression::escape(QLatin1String(word)));
        EXPECT_TRUE(text.contains(QRegularExpression(pattern, QRegularExpression::MultilineOption))) << word;
    }
    EXPECT_TRUE(text.contains(QStringLiteral("appaccount create -u")));
    EXPECT_TRUE(text.contains(QStringLiteral("appaccount delete")));
    for (const char* key :
         {"POLLINGINTERVALINMINUTES", "MODE", "STAGINGDIRECTORY", "FORCE", "IGNOREWARNINGS", "OPTIONALCOMPONENTS",
          "ACTION", "REBOOTMESSAGE", "REBOOTDELAY", "BASELINEURI", "SAVELOGS", "STAGERETRYCOUNT", "TPMBYPASSFLAG",
          "REBOOTALLOWED", "ENABLEOMBRIXQUEUEDUPDATES", "OMBRIXUSERNAME", "OMBRIXPASSWORD", "OMBRIXCERTIFICATE"}) {
        // The blank before the name and the "=" after it keep a longer name that merely ends or
        // begins with the key from counting.
        EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("\\s%1=").arg(QLatin1String(key))))) << key;
    }
}

TEST(HelpFile, TheHelpFileBesideTheProgramDecides)
{
    struct Row
    {
        const char* name;
        const char* line;
        int setup; // 0 the text below, 1 no file, 2 a directory in its place
        const char* text;
        bool quiet;
        int exitCode;
        const char* out;
        const char* logged; // empty: nothing
    };
    // The first row ends in two line ends, one from the file and one added on printing. An empty
    // file is a success without even that added line end, while a file that cannot be read gives
    // exit code 1 and a message on the console and in the log.
    const Row rows[] = {
        {"blank runs and line ends kept", "/?", 0, "Usage:  nuv\n\n  -help\n", false, 0, "Usage:  nuv\n\n  -help\n\n",
         ""},
        {"empty file prints nothing", "-help", 0, "", false, 0, "", ""},
        {"quiet companion", "-HELP", 0, "Usage", true, 0, "", ""},
        {"missing file", "-help", 1, "", false, 1, "Failed to read the ../data/OnDemandHelp.txt content\n",
         "Failed to read the ../data/OnDemandHelp.txt content"},
        {"unreadable file", "/?", 2, "", false, 1, "Failed to read the ../data/OnDemandHelp.txt content\n",
         "Failed to read the ../data/OnDemandHelp.txt content"},
    };
    for (const Row& row : rows) {
        // The driver is a separate process, so the root reaches it through the environment it
        // inherits.
        nuvtest::ScopedEnv root("NUV_ROOT", nuvtest::root().c_str());
        const std::string file = nuvtest::path("/opt/nuv/data/OnDemandHelp.txt");
        // Clears what the row before left, be it a file or a directory; a path that does not exist
        // is no error for remove_all.
        std::filesystem::remove_all(file);
        if (row.setup == 0) {
            nuvtest::writeFile(file, row.text);
        } else if (row.setup == 2) {
            // A directory cannot be read as a file whatever rights the user has, so this case also
            // holds for a run as root, which file permissions would not stop.
            nuvtest::makeDirs(file);
        }
        // Old log files would otherwise be read together with those of this row.
        std::filesystem::remove_all(nuvtest::path("/opt/nuv/tmp"));
        const DriverRun run = runInstalledDriver(row.line, row.quiet);
        EXPECT_EQ(run.exitCode, row.exitCode) << row.name;
        EXPECT_EQ(run.out, row.out) << row.name;
        const std::string log = logFileText();
        if (*row.logged != '\0') {
            // The failure is expected as an INFO entry, although the run ends with exit code 1.
            EXPECT_NE(infoEntry(log, row.logged), "") << row.name << ": " << log;
        } else {
            EXPECT_EQ(log.find("Usage"), std::string::npos) << row.name << ": " << log;
        }
    }
}

TEST(ErrorExecutor, RequestorsAndStatesItFails)
{
    struct Row
    {
        const char* requestor;
        int code;
        bool fails;
    };
    // Requestor names match in any case. "OS Administrator" depends on the code as well: the
    // request fails when both kinds of update were asked for, but not when the queued update is
    // merely disabled. An unknown requestor fails nothing.
    const Row rows[] = {
        {"ZQTrovane", SC_OmbrixQueuedUpdateDisabled, true},
        {"ombrix brisant pack", SC_LegacyAndOmbrixQueuedUpdatesRequested, true},
        {"OS Administrator", SC_LegacyAndOmbrixQueuedUpdatesRequested, true},
        {"os administrator", SC_OmbrixQueuedUpdateDisabled, false},
        {"Someone", SC_LegacyAndOmbrixQueuedUpdatesRequested, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(CErrorCommandExecutor::failsRequest(q(row.requestor), row.code), row.fails) << row.requestor;
    }
    // Each running state maps to the failure of the step that comes next or is under way: "Staged"
    // has finished staging, so what fails is the install. States with nothing left to fail give an
    // empty string.
    const char* states[][2] = {
        {"Pending", "StageFailed"},
        {"staging", "StageFailed"},
        {"Staged", "InstallFailed"},
        {"Installing", "InstallFailed"},
        {"InstalledPendingReboot", "ActivateFailed"},
        {"Activating", "ActivateFailed"},
        {"Activated", ""},
        {"Idle", ""},
    };
    for (const auto& state : states) {
        EXPECT_EQ(CErrorCommandExecutor::failedState(q(state[0])).toStdString(), state[1]) << state[0];
    }
    // Null collaborators are enough here, because the question of permission is answered without
    // the controller.
    CErrorCommandExecutor executor(false, false, nullptr, nullptr, SC_OmbrixQueuedUpdateDisabled);
    EXPECT_TRUE(executor.isCommandAllowed());
}
