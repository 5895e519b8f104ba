#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// One child program, started with an argument list (never through a shell unless the
// program is the shell) in a process group of its own, so that a time-out ends it
// together with everything it started. All waits are program time (CClock).
class CChildProcess : public QProcess
{
public:
    CChildProcess();
    // Ends the whole group when the child still runs.
    ~CChildProcess() override;
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // Starts the program and waits up to startTimeoutMs for it to run; false when it
    // could not be started (a missing program fails at once).
    bool startAndWait(const QString& program, const QStringList& arguments, qint64 startTimeoutMs,
                      QIODevice::OpenMode mode = QIODevice::ReadWrite);
    // Waits for the child to end; timeoutMs <= 0 waits without limit. On time-out the
    // group is ended (TERM, a grace period, then KILL) and the answer is false.
    bool waitForEnd(qint64 timeoutMs);
    // True when the child ended on its own through exit(), not by a signal.
    bool exitedNormally() const;
    // The status folded the way the shell does: the exit code after a normal end, the
    // signal number after a kill, 1 when the child never ran or did not end.
    int foldedStatus() const;
    // TERM to the group, up to the grace period for the child to go, then KILL.
    void endGroup();

    // Grace between TERM and KILL, in program milliseconds.
    static constexpr qint64 kTerminateGraceMs = 2000;

protected:
    void setupChildProcess() override;

private:
    bool m_started = false;
    bool m_ended = false;
};
