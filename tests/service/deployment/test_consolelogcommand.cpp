// The installer's commands: argument lists shown as shell lines, console logs opened by
// the program, working directories set on the child, and exit statuses as a shell
// would report them.
#include "cconsolelogcommand.h"
#include "loggedtest.h"

#include <QDir>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {
class ConsoleLogCommand : public nuvtest::LoggedTest
{
protected:
    std::string log() const { return nuvtest::root() + "/console.log"; }
    QString logPath() const { return QString::fromStdString(log()); }

    // Runs a script through /bin/sh with the case's console log and returns the exit status as the
    // command class reports it.
    int runShell(const QString& script, CConsoleLogCommand::LogMode mode = CConsoleLogCommand::Replace,
                 const QString& directory = QString())
    {
        CConsoleLogCommand command(QStringLiteral("/bin/sh"));
        // words() splits its text at blanks while value() adds one argument as it is, so the
        // script reaches "sh -c" in one piece.
        command.words(QStringLiteral("-c")).value(script).consoleLog(logPath(), mode).workingDirectory(directory);
        return command.run();
    }
};

mode_t modeOf(const std::string& path)
{
    // lstat looks at the entry itself, so a link in the log's place would show its own mode and
    // not its target's.
    struct stat info = {};
    ::lstat(path.c_str(), &info);
    // Keeps the permission, set-id and sticky bits and drops the file type.
    return info.st_mode & 07777;
}
} // namespace

TEST_F(ConsoleLogCommand, CommandsAreShownAsShellLinesWithOutsideValuesQuoted)
{
    // The blanks around the text vanish and the first word becomes the program, so arguments()
    // below begins with "software".
    CConsoleLogCommand removal = CConsoleLogCommand::fromWords(QStringLiteral(" esxcli software vib remove -n "));
    removal.value(QStringLiteral("it's; $(id)"))
        .value(QString())
        .consoleLog(QStringLiteral("/w/x.log"), CConsoleLogCommand::Append);
    // A quote inside a value closes the quoting, is escaped and opens it again: it's becomes
    // 'it'\''s'. The null value leaves no trace in the line.
    EXPECT_EQ(removal.text(), QStringLiteral("esxcli software vib remove -n 'it'\\''s; $(id)' >> '/w/x.log' 2>&1"));
    // Quoting is for display; the child gets the raw value, and the null one adds no empty
    // argument.
    EXPECT_EQ(removal.arguments(),
              QStringList({QStringLiteral("software"), QStringLiteral("vib"), QStringLiteral("remove"),
                           QStringLiteral("-n"), QStringLiteral("it's; $(id)")}));

    CConsoleLogCommand package(QStringLiteral("/s/a b.vmexe"), true);
    package.words(QStringLiteral("-s -f")).consoleLog(QStringLiteral("/w/y.log"), CConsoleLogCommand::Replace);
    EXPECT_EQ(package.text(), QStringLiteral("'/s/a b.vmexe' -s -f >& '/w/y.log'"));
}

TEST_F(ConsoleLogCommand, ExitStatusesAreTheShellsAndASignalIsNeverASuccess)
{
    const std::string plain = nuvtest::root() + "/not-executable";
    // The script itself is valid, so the missing execute bit alone accounts for the 126.
    nuvtest::writeFile(plain, "#!/bin/sh\nexit 0\n", 0644);
    // The statuses follow the shell: 128 plus the number for a signal, so kill -9 gives 137 and
    // kill -1 gives 129, 127 for a program not found and 126 for one found but not runnable.
    struct Row
    {
        const char* what;
        QString program;
        QStringList arguments;
        int status;
    } rows[] = {
        {"exit 0", QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 0")}, 0},
        {"exit 3", QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 3")}, 3},
        {"killed", QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("kill -9 $$")}, 137},
        {"hung up", QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("kill -1 $$")}, 129},
        {"missing", QStringLiteral("./Execute_Component"), {}, 127},
        {"not on the path", QStringLiteral("no-such-tool-here"), {}, 127},
        {"not executable", QString::fromStdString(plain), {}, 126},
    };
    for (const Row& row : rows) {
        CConsoleLogCommand command(row.program);
        command.values(row.arguments).consoleLog(logPath(), CConsoleLogCommand::Replace);
        EXPECT_EQ(command.run(), row.status) << row.what;
    }
}

TEST_F(ConsoleLogCommand, TheConsoleLogIsReplacedOrAppendedPrivateAndNeverThroughALink)
{
    // Starts out readable by others, so the 0600 below shows that an existing log is tightened
    // too, not just a new one.
    nuvtest::writeFile(log(), "old\n", 0644);
    EXPECT_EQ(runShell(QStringLiteral("echo out; echo err >&2")), 0);
    EXPECT_EQ(nuvtest::readFile(log()), "out\nerr\n");
    EXPECT_EQ(modeOf(log()), 0600u);
    EXPECT_EQ(runShell(QStringLiteral("echo more"), CConsoleLogCommand::Append), 0);
    EXPECT_EQ(nuvtest::readFile(log()), "out\nerr\nmore\n");
    EXPECT_TRUE(CConsoleLogCommand::replaceConsoleLog(logPath(), QStringLiteral("section\n")));
    EXPECT_EQ(nuvtest::readFile(log()), "section\n");

    // A link or a FIFO in the log's place is refused and the command not run.
    const std::string target = nuvtest::root() + "/precious";
    nuvtest::writeFile(target, "keep");
    ::unlink(log().c_str());
    ASSERT_EQ(::symlink(target.c_str(), log().c_str()), 0);
    const std::string ran = nuvtest::root() + "/ran";
    // 126, as for a program that cannot be run. The script would leave a file behind, and its
    // absence at the end shows that the shell was not started.
    EXPECT_EQ(runShell(QStringLiteral("touch '%1'").arg(QString::fromStdString(ran))), 126);
    EXPECT_EQ(runShell(QStringLiteral("touch '%1'").arg(QString::fromStdString(ran)), CConsoleLogCommand::Append), 126);
    EXPECT_FALSE(CConsoleLogCommand::replaceConsoleLog(logPath(), QStringLiteral("x")));
    ::unlink(log().c_str());
    // A plain open for writing blocks on a FIFO without a reader, so this step also shows that the
    // refusal does not hang.
    ASSERT_EQ(::mkfifo(log().c_str(), 0600), 0);
    EXPECT_EQ(runShell(QStringLiteral("touch '%1'").arg(QString::fromStdString(ran))), 126);
    // The link's target was neither emptied by Replace nor extended by Append.
    EXPECT_EQ(nuvtest::readFile(target), "keep");
    EXPECT_FALSE(nuvtest::exists(ran));
    EXPECT_TRUE(logged("Unable to open the console log " + log()));
}

TEST_F(ConsoleLogCommand, TheWorkingDirectoryIsTheChildsAlone)
{
    const std::string directory = nuvtest::root() + "/carrier";
    nuvtest::makeDirs(directory);
    const QString before = QDir::currentPath();
    EXPECT_EQ(runShell(QStringLiteral("pwd -P"), CConsoleLogCommand::Replace, QString::fromStdString(directory)), 0);
    // "pwd -P" prints the path with links resolved, so the expected one is resolved as well; the
    // test root may lie behind a link.
    EXPECT_EQ(nuvtest::readFile(log()), std::filesystem::canonical(directory).string() + "\n");
    // The directory is set for the child, so relative paths in the program keep their meaning.
    EXPECT_EQ(QDir::currentPath(), before);
}
