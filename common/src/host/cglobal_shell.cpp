/*
 * Runs shell commands and programs as child processes and reduces the outcome to a status number
 * or a bool. runSystemCommand, runProgramStatus and runCommandToFile share runAndFold, which
 * discards or forwards the child's output; execShellCommand drives its own child because it
 * captures that output. shellQuote makes a text safe to place in a command as one word, and
 * runCommandToFile relies on it for the output path.
 */
#include "cchildprocess.h"
#include "cglobal.h"
#include "clogger.h"

#include <QFile>

namespace {
const qint64 kStartTimeoutMs = 30000;
const qint64 kShellBudgetMs = 30000;
const char kShell[] = "/bin/sh";

// The wait status system() would have given, for the log entry.
int rawWaitStatus(const CChildProcess& child, bool ran)
{
    if (!ran) {
        return -1;
    }
    // An exit code goes in the high byte, so exit 3 is logged as 768 (3 << 8); an abnormal end
    // logs the low seven bits of exitCode() alone.
    return child.exitedNormally() ? (child.exitCode() & 0xff) << 8 : child.exitCode() & 0x7f;
}

// A failed start and a timeout both give 1, with -1 as the logged wait status. The child reads
// from the null device, so it cannot take input meant for this program.
int runAndFold(const QString& program, const QStringList& arguments, QProcess::ProcessChannelMode channels, bool log,
               qint64 timeoutMs)
{
    CChildProcess child;
    child.setStandardInputFile(QProcess::nullDevice());
    if (channels == QProcess::ForwardedChannels) {
        child.setProcessChannelMode(QProcess::ForwardedChannels);
    } else {
        child.setStandardOutputFile(QProcess::nullDevice());
        child.setStandardErrorFile(QProcess::nullDevice());
    }
    bool ran = child.startAndWait(program, arguments, kStartTimeoutMs);
    if (ran && !child.waitForEnd(timeoutMs)) {
        ran = false;
        if (log) {
            NUV_INFO(QStringLiteral("Command did not finish within %1 ms and was ended").arg(timeoutMs));
        }
    }
    const int result = ran ? child.foldedStatus() : 1;
    if (log) {
        NUV_INFO(QStringLiteral("System command completed with return code (%1)").arg(rawWaitStatus(child, ran)));
        NUV_INFO(QStringLiteral("The operation return code is : (%1)").arg(result));
    }
    return result;
}

bool isNullDevice(const QString& path)
{
    return path.endsWith(QLatin1String("/dev/null"));
}
} // namespace

QString CGlobal::shellQuote(const QString& value)
{
    // A quote inside the value closes the string, adds an escaped quote and opens it again: it's
    // becomes 'it'\''s'. An empty value gives '', still one word.
    QString quoted = value;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

int CGlobal::runSystemCommand(const QString& command, bool log)
{
    return runAndFold(QLatin1String(kShell), {QStringLiteral("-c"), command}, QProcess::ForwardedChannels, log, 0);
}

int CGlobal::runProgramStatus(const QString& program, const QStringList& arguments, bool log, int timeoutMs)
{
    return runAndFold(program, arguments, QProcess::SeparateChannels, log, timeoutMs);
}

// Empty output counts as failure even with status 0. The output argument is untouched when the
// child fails to start or finish, but overwritten when it ends with an error.
bool CGlobal::execShellCommand(const QString& command, QByteArray& output)
{
    NUV_DEBUG(QStringLiteral("exec command: %1").arg(command));
    CStopwatch budget;
    budget.start();
    CChildProcess child;
    child.setStandardErrorFile(QProcess::nullDevice());
    if (!child.startAndWait(QLatin1String(kShell), {QStringLiteral("-c"), command}, kShellBudgetMs)) {
        return false;
    }
    // Start and run share one budget: a start that took 12000 ms leaves 18000 for the run. The
    // lower bound of 1 keeps the wait positive.
    const qint64 left = kShellBudgetMs - budget.elapsedMs();
    if (!child.waitForEnd(left > 0 ? left : 1)) {
        return false;
    }
    output = child.readAllStandardOutput().trimmed();
    const int status = child.foldedStatus();
    if (!child.exitedNormally() || status != 0 || output.isEmpty()) {
        NUV_ERROR(QStringLiteral("The command %1 failed with return code (%2)").arg(command).arg(status));
        return false;
    }
    return true;
}

// The caller's command string is changed: it keeps the added redirection. The redirection binds to
// the last command of a list, so in "a; b" only b's output reaches the file. The command's status
// is not used; the result tells whether the file could be opened.
bool CGlobal::runCommandToFile(QString& command, QByteArray& output, const QString& outputPath,
                               const QStringList& /*unused*/, bool removeOutput)
{
    // Removing the null device would delete the device node itself when run as root.
    const bool removable = removeOutput && !isNullDevice(outputPath);
    if (removable) {
        // A link left in the way is removed too, so the redirection makes a fresh file.
        QFile::remove(outputPath);
    }
    command += QStringLiteral(" > ") + shellQuote(outputPath);
    runAndFold(QLatin1String(kShell), {QStringLiteral("-c"), command}, QProcess::ForwardedChannels, false, 0);
    QFile file(outputPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        NUV_ERROR(QStringLiteral("Could not open the file : ") + outputPath);
        return false;
    }
    output = file.readAll();
    file.close();
    if (removable) {
        file.remove();
    }
    return true;
}

void CGlobal::logHexBytes(const unsigned char* bytes, int length)
{
    QString text;
    // Digits are not padded: 0x0a and 0xff give "a ff ". A null pointer or a length of 0 logs an
    // empty entry.
    for (int i = 0; bytes != nullptr && i < length; ++i) {
        text += QStringLiteral("%1 ").arg(static_cast<unsigned>(bytes[i]), 0, 16);
    }
    NUV_INFO(text);
}
