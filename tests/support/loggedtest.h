#pragma once

#include "cglobal.h"
#include "clogger.h"
#include "nuvtest.h"

#include <QString>

#include <gtest/gtest.h>

#include <string>

namespace nuvtest {

// A fixed path of the program below the current root, as the program's own text.
inline QString rootPath(const std::string& absolute)
{
    return QString::fromStdString(path(absolute));
}

// A case with the global logger started in the root's work directory, the way the
// program starts it; what the case logs is read back from the system-log copy.
// Header-only: only test programs, which link the product libraries, include it.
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
        return readFile(gLogFilePath.toStdString()).find(text) != std::string::npos;
    }

    SyslogCapture m_syslog;
};

} // namespace nuvtest
