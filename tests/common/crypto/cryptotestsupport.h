#pragma once

#include "clogger.h"
#include "nuvtest.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <string>

namespace cryptotest {

// Points the process-wide logger at a file of the test root while it lives.
class LogCapture
{
public:
    LogCapture() : m_file(QString::fromStdString(nuvtest::path("/opt/nuv/tmp/crypto-test.log")))
    {
        m_logger.createPrivate();
        m_logger.addLogFile(m_file, QStringLiteral("Crypto test"));
        m_oldLogger = gLogger;
        m_oldPath = gLogFilePath;
        gLogger = &m_logger;
        gLogFilePath = m_file;
    }
    ~LogCapture()
    {
        gLogger = m_oldLogger;
        gLogFilePath = m_oldPath;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const { return nuvtest::readFile(m_file.toStdString()); }
    bool contains(const std::string& s) const { return text().find(s) != std::string::npos; }

private:
    QString m_file;
    CLogger m_logger;
    CLogger* m_oldLogger = nullptr;
    QString m_oldPath;
};

// Runs "openssl enc" on raw blocks (no padding of its own, zero IV) as a child
// process. The keys are fixed test values, never secrets of the program.
inline bool opensslEnc(bool encrypt, const char* cipher, const QByteArray& keyHex, const QByteArray& input,
                       QByteArray& output)
{
    QProcess process;
    QStringList args{QStringLiteral("enc"),       encrypt ? QStringLiteral("-e") : QStringLiteral("-d"),
                     QString::fromLatin1(cipher), QStringLiteral("-nopad"),
                     QStringLiteral("-K"),        QString::fromLatin1(keyHex),
                     QStringLiteral("-iv"),       QString(32, QLatin1Char('0'))};
    process.start(QStringLiteral("openssl"), args);
    if (!process.waitForStarted(30000)) {
        return false;
    }
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return false;
    }
    output = process.readAllStandardOutput();
    return true;
}

// The fixed random source below the test root.
inline void seedRandomSource(const QByteArray& bytes)
{
    nuvtest::writeFile(nuvtest::path("/dev/urandom"), bytes.toStdString(), 0644);
}

} // namespace cryptotest
