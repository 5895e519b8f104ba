#include "loggertest.h"

using namespace loggertest;

namespace {

const QString kHeader = QStringLiteral("NUV Version: 6.6.0.0...x64").leftJustified(122) + QStringLiteral("\n\n");

// A message whose default-format entry at this test's source text is exactly `bytes` long:
// the entry is 55 bytes of frame plus, per line, its characters and "\n".
QString messageForEntryOf(int bytes, int lineLength = 64)
{
    QStringList lines;
    int left = bytes - 55;
    while (left > lineLength + 1) {
        lines << QString(lineLength, QLatin1Char('x'));
        left -= lineLength + 1;
    }
    lines << QString(left - 1, QLatin1Char('y'));
    return lines.join(QLatin1Char('\n'));
}

class LoggerAudit : public LoggerTest
{
protected:
    // The global logger with a fake feeder that already exists (a flush creates it).
    FakeAuditLog* startWithFeeder(bool ready)
    {
        useFakeFeeder(ready);
        startGlobalLogger();
        gLogger->flushAudit();
        return m_fake;
    }

    // Logs through the global logger with a short source text ("a.cpp:1").
    QByteArray logEntry(int level, int kind, const QString& message)
    {
        const QByteArray before = readBytes(gLogFilePath);
        gLogger->log(gLogFilePath, level, "a.cpp", 1, message, kind);
        return readBytes(gLogFilePath).mid(before.size());
    }
};

} // namespace

TEST_F(LoggerAudit, EntriesAreCollectedByKindBehindTheHeader)
{
    FakeAuditLog*& feeder = useFakeFeeder(true);
    startGlobalLogger();
    const QByteArray install = logEntry(LL_INFO, AK_COMPONENT_INSTALL, QStringLiteral("installed"));
    const QByteArray warn = logEntry(LL_WARN, AK_NONE, QStringLiteral("warned")); // raised to the service kind
    logEntry(LL_INFO, AK_NONE, QStringLiteral("plain info"));                     // not collected
    const QByteArray onDemand = logEntry(LL_INFO, AK_ONDEMAND, QStringLiteral("on demand"));
    const QByteArray installer = logEntry(LL_ERROR, AK_INSTALLER, QStringLiteral("installer"));
    logEntry(LL_INFO, 3, QStringLiteral("unknown kind"));
    EXPECT_EQ(feeder, nullptr) << "entries alone never create the feeder";

    gLogger->flushAudit();
    ASSERT_NE(feeder, nullptr);
    ASSERT_EQ(feeder->calls.size(), 3u);
    EXPECT_EQ(kHeader.toUtf8().size(), 124);
    EXPECT_EQ(feeder->calls[0].code, 1);
    EXPECT_EQ(feeder->calls[0].text, kHeader + QString::fromUtf8(install));
    EXPECT_EQ(feeder->calls[1].code, 7);
    EXPECT_EQ(feeder->calls[1].text, kHeader + QString::fromUtf8(warn + onDemand));
    EXPECT_EQ(feeder->calls[2].code, 8);
    EXPECT_EQ(feeder->calls[2].text, kHeader + QString::fromUtf8(installer));

    // Accepted buffers are empty: a second flush hands nothing over.
    gLogger->flushAudit();
    EXPECT_EQ(feeder->calls.size(), 3u);
}

TEST_F(LoggerAudit, FlushOfEmptyBuffersOnlyCreatesTheFeeder)
{
    FakeAuditLog* feeder = startWithFeeder(true);
    ASSERT_NE(feeder, nullptr);
    EXPECT_TRUE(feeder->calls.empty());
}

TEST_F(LoggerAudit, HandOverStartsPast1024Bytes)
{
    FakeAuditLog* feeder = startWithFeeder(true);
    const QByteArray first = logEntry(LL_INFO, AK_SERVICE, messageForEntryOf(900));
    ASSERT_EQ(first.size(), 900); // header 124 + 900 = exactly 1024
    EXPECT_TRUE(feeder->calls.empty());

    // Kind 6 fills buffer 7 but is no hand-over trigger of its own.
    const QByteArray second = logEntry(LL_INFO, AK_ONDEMAND, QStringLiteral("more"));
    EXPECT_TRUE(feeder->calls.empty());

    const QByteArray third = logEntry(LL_INFO, AK_SERVICE, QStringLiteral("trigger"));
    ASSERT_EQ(feeder->calls.size(), 1u);
    EXPECT_EQ(feeder->calls[0].code, 7);
    EXPECT_EQ(feeder->calls[0].text, kHeader + QString::fromUtf8(first + second + third));
}

TEST_F(LoggerAudit, RefusedBufferStaysAndGrows)
{
    FakeAuditLog* feeder = startWithFeeder(true);
    feeder->accept = false;
    const QByteArray big = logEntry(LL_INFO, AK_COMPONENT_INSTALL, messageForEntryOf(1000));
    ASSERT_EQ(feeder->calls.size(), 1u);
    const QByteArray next = logEntry(LL_INFO, AK_COMPONENT_INSTALL, QStringLiteral("next"));
    ASSERT_EQ(feeder->calls.size(), 2u);
    EXPECT_EQ(feeder->calls[1].text, kHeader + QString::fromUtf8(big + next));
    gLogger->flushAudit();
    ASSERT_EQ(feeder->calls.size(), 3u);
    EXPECT_EQ(feeder->calls[2].text, feeder->calls[1].text);

    feeder->accept = true;
    gLogger->flushAudit();
    gLogger->flushAudit();
    EXPECT_EQ(feeder->calls.size(), 4u);
}

TEST_F(LoggerAudit, SuppressionKeepsEntriesOutOfTheBuffers)
{
    FakeAuditLog*& feeder = useFakeFeeder(true);
    startGlobalLogger();
    gLogger->suppressAuditForwarding();
    logEntry(LL_WARN, AK_NONE, QStringLiteral("quiet warning"));
    logEntry(LL_INFO, AK_COMPONENT_INSTALL, QStringLiteral("quiet install"));
    EXPECT_TRUE(logText().contains(QStringLiteral("quiet install")));
    gLogger->flushAudit();
    ASSERT_NE(feeder, nullptr);
    EXPECT_TRUE(feeder->calls.empty());

    // Direct messages are not affected by suppression; the six values pass unchanged.
    gLogger->writeAudit(QStringLiteral("msg"), 12, QStringLiteral("detail"), true, 2, 99);
    ASSERT_EQ(feeder->direct.size(), 1u);
    const auto& d = feeder->direct[0];
    EXPECT_EQ(d.message, QStringLiteral("msg"));
    EXPECT_EQ(d.code, 12);
    EXPECT_EQ(d.detail, QStringLiteral("detail"));
    EXPECT_TRUE(d.flag);
    EXPECT_EQ(d.mask, 2);
    EXPECT_EQ(d.number, 99);

    gLogger->resumeAuditForwarding();
    const QByteArray loud = logEntry(LL_ERROR, AK_NONE, QStringLiteral("loud"));
    gLogger->flushAudit();
    ASSERT_EQ(feeder->calls.size(), 1u);
    EXPECT_EQ(feeder->calls[0].text, kHeader + QString::fromUtf8(loud));
}

TEST_F(LoggerAudit, BuffersStayBoundedWhileTheFeederIsNotReady)
{
    FakeAuditLog* feeder = startWithFeeder(false);
    ASSERT_NE(feeder, nullptr);
    for (int i = 0; i < 3000; ++i) {
        gLogger->log(gLogFilePath, LL_WARN, "a.cpp", 1, QStringLiteral("entry %1 ").arg(i) + QString(500, 'w'),
                     AK_NONE);
    }
    const QByteArray last = logEntry(LL_WARN, AK_NONE, QStringLiteral("last entry"));
    // An entry too large for any buffer stays in the log file only.
    logEntry(LL_WARN, AK_NONE, QString(CLoggerPrivate::AuditBufferLimitBytes, QLatin1Char('h')));
    EXPECT_GT(readBytes(gLogFilePath).size(), 2 * CLoggerPrivate::AuditBufferLimitBytes);
    EXPECT_TRUE(feeder->calls.empty());

    feeder->setReady(true);
    gLogger->flushAudit();
    ASSERT_EQ(feeder->calls.size(), 1u);
    const QString handed = feeder->calls[0].text;
    EXPECT_LE(handed.toUtf8().size(), CLoggerPrivate::AuditBufferLimitBytes);
    EXPECT_GT(handed.toUtf8().size(), CLoggerPrivate::AuditBufferLimitBytes / 2);
    ASSERT_TRUE(handed.startsWith(kHeader));
    EXPECT_TRUE(handed.mid(kHeader.size()).startsWith(QStringLiteral("[WARN] :: "))) << "whole entries only";
    EXPECT_TRUE(handed.endsWith(QString::fromUtf8(last)));
    EXPECT_FALSE(handed.contains(QStringLiteral("entry 0 ")));
    EXPECT_FALSE(handed.contains(QStringLiteral("hhhh")));
}

TEST_F(LoggerAudit, WithoutAnInstalledSinkBuffersAreKept)
{
    startGlobalLogger();
    logEntry(LL_WARN, AK_NONE, QStringLiteral("kept"));
    gLogger->flushAudit();
    gLogger->writeAudit(QStringLiteral("direct"), 7, QString(), false, 3, 0);
    EXPECT_TRUE(logText().contains(QStringLiteral("kept")));

    // A sink installed later is built at the next flush and gets what was kept.
    FakeAuditLog*& feeder = useFakeFeeder(true);
    gLogger->flushAudit();
    ASSERT_NE(feeder, nullptr);
    ASSERT_EQ(feeder->calls.size(), 1u);
    EXPECT_TRUE(feeder->calls[0].text.contains(QStringLiteral("kept")));
}

TEST_F(LoggerAudit, FeederMayLogDuringAHandOver)
{
    FakeAuditLog* feeder = startWithFeeder(true);
    feeder->onHandOver = [] {
        NUV_INFO(QStringLiteral("feeder return code 0"));
        NUV_WARN(QStringLiteral("feeder warning"));
    };
    logEntry(LL_WARN, AK_NONE, messageForEntryOf(1000));
    ASSERT_EQ(feeder->calls.size(), 1u);
    // The nested entries follow the outer one in the file...
    const QString text = logText();
    EXPECT_LT(text.indexOf(QStringLiteral("yyyy")), text.indexOf(QStringLiteral("feeder return code 0")));
    // ...and the nested warning is not lost with the accepted buffer.
    feeder->onHandOver = nullptr;
    gLogger->flushAudit();
    ASSERT_EQ(feeder->calls.size(), 2u);
    EXPECT_TRUE(feeder->calls[1].text.startsWith(kHeader));
    EXPECT_TRUE(feeder->calls[1].text.contains(QStringLiteral("feeder warning")));
    EXPECT_FALSE(feeder->calls[1].text.contains(QStringLiteral("feeder return code")));

    // A refused buffer keeps its entries and gains the nested ones behind them.
    feeder->accept = false;
    feeder->onHandOver = [] { NUV_WARN(QStringLiteral("during refusal")); };
    logEntry(LL_WARN, AK_NONE, messageForEntryOf(1000));
    feeder->onHandOver = nullptr;
    gLogger->flushAudit();
    const QString kept = feeder->calls.back().text;
    EXPECT_EQ(kept.count(kHeader), 1);
    EXPECT_LT(kept.indexOf(QStringLiteral("yyyy")), kept.indexOf(QStringLiteral("during refusal")));
}

TEST_F(LoggerAudit, ReopenedGlobalLoggerKeepsTheTextsTheFeederDidNotTake)
{
    FakeAuditLog* unready = startWithFeeder(false);
    ASSERT_NE(unready, nullptr);
    const QByteArray kept = logEntry(LL_WARN, AK_SERVICE, QStringLiteral("before the re-open"));
    gLogger->flushAudit();
    EXPECT_TRUE(unready->calls.empty());

    // The next logger's feeder is ready: it gets the old texts first, then its own.
    FakeAuditLog*& feeder = useFakeFeeder(true);
    CGlobal::reopenGlobalLogger(QStringLiteral("nuv"));
    ASSERT_NE(gLogger, nullptr);
    const QByteArray own = logEntry(LL_WARN, AK_SERVICE, QStringLiteral("after the re-open"));
    gLogger->flushAudit();
    ASSERT_NE(feeder, nullptr);
    ASSERT_EQ(feeder->calls.size(), 1u);
    EXPECT_EQ(feeder->calls[0].code, 7);
    EXPECT_EQ(feeder->calls[0].text, kHeader + QString::fromUtf8(kept + own));
    // The file goes on: one banner per opening.
    EXPECT_EQ(logText().count(QStringLiteral("NUV Log")), 2);
}
