#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// One outside tool the package verifier runs: by argument list, never through a shell,
// in the working directory it is given (the verifier's process never changes its own),
// with both outputs read through pipes. 30000 ms to start, 300000 ms to end (program
// time); a child that does not end in time is ended with its process group.
class CVerifierCommand
{
public:
    enum Outcome { NotStarted, TimedOut, Killed, Finished };

    CVerifierCommand(const QString& program, const QStringList& arguments, const QString& workingDirectory = QString());

    Outcome run();
    // Program and arguments joined by blanks, for log lines only.
    QString text() const;

    // After Finished: the exit code and the outputs, each up to its first NUL byte.
    int exitCode() const { return m_exitCode; }
    const QByteArray& output() const { return m_output; }
    const QByteArray& error() const { return m_error; }
    // Both outputs, simplified into one line.
    QString simplifiedOutput() const;

    static constexpr qint64 kStartTimeoutMs = 30000;
    static constexpr qint64 kFinishTimeoutMs = 300000;

private:
    QString m_program;
    QStringList m_arguments;
    QString m_workingDirectory;
    int m_exitCode = -1;
    QByteArray m_output;
    QByteArray m_error;
};
