#include "cchildprocess.h"

#include "cclock.h"

#include <QTextCodec>

#include <csignal>
#include <cstdint>
#include <unistd.h>

namespace {
int toWaitMs(qint64 programMs)
{
    if (programMs <= 0) {
        return -1;
    }
    const qint64 real = CClock::toRealMs(programMs);
    return real > INT32_MAX ? -1 : static_cast<int>(real);
}

// Arguments and file names reach the child in the local 8-bit encoding; the program
// runs with UTF-8 there whatever the host's locale says.
void ensureUtf8LocalCodec()
{
    QTextCodec* utf8 = QTextCodec::codecForMib(106);
    if (utf8 != nullptr && QTextCodec::codecForLocale() != utf8) {
        QTextCodec::setCodecForLocale(utf8);
    }
}
} // namespace

CChildProcess::CChildProcess() = default;

CChildProcess::~CChildProcess()
{
    if (state() != QProcess::NotRunning) {
        endGroup();
    }
}

void CChildProcess::setupChildProcess()
{
    // Runs in the child between fork and exec.
    ::setpgid(0, 0);
    // A parent that ignores SIGPIPE must not hand that on to the tools it runs.
    ::signal(SIGPIPE, SIG_DFL);
}

bool CChildProcess::startAndWait(const QString& program, const QStringList& arguments, qint64 startTimeoutMs,
                                 QIODevice::OpenMode mode)
{
    ensureUtf8LocalCodec();
    m_started = false;
    m_ended = false;
    start(program, arguments, mode);
    m_started = waitForStarted(toWaitMs(startTimeoutMs));
    if (!m_started && state() != QProcess::NotRunning) {
        endGroup();
    }
    return m_started;
}

bool CChildProcess::waitForEnd(qint64 timeoutMs)
{
    if (!m_started) {
        return false;
    }
    if (state() == QProcess::NotRunning || waitForFinished(toWaitMs(timeoutMs))) {
        m_ended = true;
        return true;
    }
    endGroup();
    return false;
}

bool CChildProcess::exitedNormally() const
{
    return m_ended && exitStatus() == QProcess::NormalExit;
}

int CChildProcess::foldedStatus() const
{
    if (!m_ended) {
        return 1;
    }
    // After a crash exit QProcess keeps the signal number as the exit code.
    return exitCode();
}

void CChildProcess::endGroup()
{
    const qint64 pid = processId();
    if (pid <= 0 || state() == QProcess::NotRunning) {
        return;
    }
    ::kill(static_cast<pid_t>(-pid), SIGTERM);
    const bool gone = waitForFinished(toWaitMs(kTerminateGraceMs));
    // Members of the group may outlive its leader; the group id stays theirs.
    ::kill(static_cast<pid_t>(-pid), SIGKILL);
    if (!gone) {
        waitForFinished(toWaitMs(kTerminateGraceMs));
    }
}
