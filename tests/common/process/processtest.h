#pragma once

#include "cglobal.h"
#include "clogger.h"
#include "nuvtest.h"

#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace processtest {

inline QString rootPath(const std::string& absolute)
{
    return QString::fromStdString(nuvtest::path(absolute));
}

// Every case runs with the global logger in the root's work directory; what it logs
// is read back from the system-log copy.
class LoggedTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CGlobal::startLogger(QStringLiteral("nuv"));
        ASSERT_NE(gLogger, nullptr);
    }
    void TearDown() override
    {
        CGlobal::destroyGlobalLogger();
        gLogFilePath.clear();
        gWorkDir.setPath(QString());
        gTempDir.setPath(QString());
    }
    bool logged(const std::string& text) const { return m_syslog.text().find(text) != std::string::npos; }
    std::string logText() const { return m_syslog.text(); }
    // The log file, which also holds what forked children logged.
    bool fileLogged(const std::string& text) const
    {
        return nuvtest::readFile(gLogFilePath.toStdString()).find(text) != std::string::npos;
    }

    nuvtest::SyslogCapture m_syslog;
};

} // namespace processtest
