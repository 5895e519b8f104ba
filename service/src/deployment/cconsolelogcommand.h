#pragma once

#include <QString>
#include <QStringList>

// One command of the component installer: a program run directly with an argument
// list, never through a shell, so that a name or parameter from the controller stays
// one argument whatever it holds. Its output and errors go to a console log that this
// class opens itself (0600, never through a link, replaced or appended), and it runs in
// the working directory given, which is set on the child alone. There is no time limit:
// an installer flashing firmware is never interrupted.
class CConsoleLogCommand
{
public:
    enum LogMode { Replace, Append };

    // Status of a program that could not be found, or found but not run (also when its
    // console log cannot be opened), as a shell reports them.
    static constexpr int kNotFound = 127;
    static constexpr int kCannotRun = 126;
    // A child ended by a signal gives this plus the signal number: a failure, never a success.
    static constexpr int kSignalBase = 128;

    // A program named by the program (shown as it stands), or, with outside set, one
    // whose path comes from outside (shown shell-quoted). A relative path with a "/" is
    // taken from the working directory.
    explicit CConsoleLogCommand(const QString& program, bool outside = false);
    // The program and fixed words of a command constant ("esxcli software vib remove -n").
    static CConsoleLogCommand fromWords(const QString& fixedWords);

    // Fixed words of the program, shown as they stand; "a b" adds two arguments.
    CConsoleLogCommand& words(const QString& fixedWords);
    // One outside value: one argument, shown shell-quoted; an empty value is left out.
    CConsoleLogCommand& value(const QString& outsideValue);
    CConsoleLogCommand& values(const QStringList& outsideValues);
    // One outside value that is an option's operand: kept (as '') even when empty, so that
    // it cannot leave the option to take the next word.
    CConsoleLogCommand& operand(const QString& outsideValue);
    CConsoleLogCommand& workingDirectory(const QString& directory);
    CConsoleLogCommand& consoleLog(const QString& path, LogMode mode);

    // The command as a shell line, for log entries: "esxcli ... -d '/p/x.zip' >& '/p/x.log'".
    QString text() const;
    const QStringList& arguments() const { return m_arguments; }

    // Runs and answers the exit status (see the constants above for the other cases).
    int run() const;

    // Opens (creating 0600) a regular file for writing, refusing links and anything
    // else; -1 when refused, with one error entry. The descriptor is close-on-exec.
    static int openConsoleLog(const QString& path, LogMode mode);
    // Replaces the log's content with the text through the same opener.
    static bool replaceConsoleLog(const QString& path, const QString& text);
    // Reads a console log back (UTF-8) under the same rule: a regular file, never through
    // a link, so that what a planted link names is never copied into the program's log.
    // False, text unchanged, when it is missing or refused.
    static bool readConsoleLog(const QString& path, QString& text);

private:
    int notStarted() const;

    QString m_program;
    QString m_shownProgram;
    QStringList m_arguments;
    QStringList m_shown;
    QString m_workingDirectory;
    QString m_logPath;
    LogMode m_logMode = Replace;
};
