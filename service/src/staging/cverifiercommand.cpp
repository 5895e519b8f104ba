/*
 * Runs one program to its end under two time limits, one for the start and one for the finish, and
 * keeps the exit code and both outputs of a normal exit.
 */
#include "cverifiercommand.h"

#include "cchildprocess.h"

namespace {
// Bytes without a NUL come back whole; "ab\0cd" gives "ab".
QByteArray untilNul(QByteArray bytes)
{
    const int nul = bytes.indexOf('\0');
    if (nul >= 0) {
        bytes.truncate(nul);
    }
    return bytes;
}
} // namespace

CVerifierCommand::CVerifierCommand(const QString& program, const QStringList& arguments,
                                   const QString& workingDirectory)
    : m_program(program), m_arguments(arguments), m_workingDirectory(workingDirectory)
{
}

CVerifierCommand::Outcome CVerifierCommand::run()
{
    // Cleared first, so that a repeated run which returns early leaves -1 and empty outputs, not
    // the earlier run's results.
    m_exitCode = -1;
    m_output.clear();
    m_error.clear();
    CChildProcess child;
    child.setWorkingDirectory(m_workingDirectory);
    if (!child.startAndWait(m_program, m_arguments, kStartTimeoutMs, QIODevice::ReadOnly)) {
        return NotStarted;
    }
    if (!child.waitForEnd(kFinishTimeoutMs)) {
        return TimedOut;
    }
    if (!child.exitedNormally()) {
        return Killed;
    }
    m_exitCode = child.exitCode();
    m_output = untilNul(child.readAllStandardOutput());
    m_error = untilNul(child.readAllStandardError());
    return Finished;
}

QString CVerifierCommand::text() const
{
    return (QStringList(m_program) + m_arguments).join(QLatin1Char(' '));
}

QString CVerifierCommand::simplifiedOutput() const
{
    return QString::fromUtf8(m_output + '\n' + m_error).simplified();
}
