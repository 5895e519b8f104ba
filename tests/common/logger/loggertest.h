#pragma once

#include "cauditsink.h"
#include "cglobal.h"
#include "clogger.h"
#include "cloggerprivate.h"
#include "nuvtest.h"

#include <QDateTime>
#include <QFile>
#include <QRegExp>
#include <QString>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace loggertest {

inline QString rootPath(const char* absolute)
{
    return QString::fromStdString(nuvtest::path(absolute));
}

inline QByteArray readBytes(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Log times vary; golden texts carry "<T>" in their place.
inline QString maskTimes(const QString& text)
{
    QString masked = text;
    masked.replace(QRegExp(QStringLiteral("[A-Z][a-z]{2}-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d:\\d{3} [ap]m")),
                   QStringLiteral("<T>"));
    return masked;
}

// 09:07:03.041 in the morning of 5 January 2024.
inline QDateTime fixedTime()
{
    return QDateTime(QDate(2024, 1, 5), QTime(9, 7, 3, 41));
}

inline const int* defaultWidths()
{
    static const int widths[2] = {33, 90};
    return widths;
}

// A feeder whose readiness and answer the test decides; it records what it is handed.
class FakeAuditLog : public CAuditSink
{
public:
    struct Call
    {
        QString text;
        int code;
    };
    struct Direct
    {
        QString message;
        int code;
        QString detail;
        bool flag;
        int mask;
        int number;
    };

    explicit FakeAuditLog(bool ready) : m_ready(ready) {}
    void setReady(bool ready) { m_ready = ready; }
    bool isReady() const override { return m_ready; }

    bool logResult(const QString& text, int code) override
    {
        calls.push_back({text, code});
        if (onHandOver) {
            onHandOver();
        }
        return accept;
    }
    bool write(const QString& message, int code, const QString& detail, bool flag, int mask, int number) override
    {
        direct.push_back({message, code, detail, flag, mask, number});
        return true;
    }

    bool accept = true;
    std::function<void()> onHandOver;
    std::vector<Call> calls;
    std::vector<Direct> direct;

private:
    bool m_ready;
};

// Every case leaves no logger, feeder factory or flag behind.
class LoggerTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        CGlobal::destroyGlobalLogger();
        gLogFilePath.clear();
        gWorkDir.setPath(QString());
        gTempDir.setPath(QString());
        CLogger::setAuditSinkFactory(nullptr);
    }

    // Makes the next feeder a fake; the logger owns it, the test keeps a pointer.
    FakeAuditLog*& useFakeFeeder(bool ready)
    {
        m_fake = nullptr;
        CLogger::setAuditSinkFactory([this, ready]() {
            m_fake = new FakeAuditLog(ready);
            return m_fake;
        });
        return m_fake;
    }

    // Starts the global logger in the root's work directory.
    void startGlobalLogger(const char* name = "nuv")
    {
        QString dir;
        CGlobal::setWorkDirectory(dir);
        CGlobal::initGlobalLogger(QString::fromLatin1(name));
        ASSERT_NE(gLogger, nullptr);
    }

    QString logText() const { return QString::fromUtf8(readBytes(gLogFilePath)); }

    FakeAuditLog* m_fake = nullptr;
};

} // namespace loggertest
