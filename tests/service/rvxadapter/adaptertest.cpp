/*
 * Runs adapterclient as a child process, so that a test meets the request lock in the hands of a
 * real second process. The constructor returns once the child has printed "held" or has failed to,
 * and release() ends the child by answering on its standard input.
 */
#include "adaptertest.h"

#include "nuvtest.h"

namespace adaptertest {

LockHolder::LockHolder(int holdMs)
{
    QStringList arguments{QStringLiteral("hold")};
    if (holdMs > 0) {
        arguments << QString::number(holdMs);
    }
    m_process.start(QString::fromStdString(nuvtest::binDir() + "/adapterclient"), arguments);
    if (!m_process.waitForStarted(10000)) {
        ADD_FAILURE() << "adapterclient did not start";
        return;
    }
    while (!m_process.canReadLine() && m_process.waitForReadyRead(20000)) {
    }
    m_held = m_process.readLine().trimmed() == "held";
    EXPECT_TRUE(m_held) << "the other process could not take the lock";
}

void LockHolder::release()
{
    if (m_process.state() == QProcess::NotRunning) {
        return;
    }
    m_process.write("\n");
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(20000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    m_held = false;
}

} // namespace adaptertest
