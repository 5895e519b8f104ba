// An entry's time is the local time of the zone the process had when its logger started,
// east or west of UTC, to the millisecond.
#include "loggertest.h"

#include <QLocale>

#include <ctime>

using namespace loggertest;

namespace {

// The time of the last entry of the log, read as the wall-clock time it shows.
QDateTime lastEntryTime(const QString& log)
{
    const QRegExp time(QStringLiteral("[A-Z][a-z]{2}-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d:\\d{3} [ap]m"));
    const int at = time.lastIndexIn(log);
    if (at < 0) {
        return QDateTime();
    }
    const QDateTime shown = QLocale::c().toDateTime(time.cap(0), QStringLiteral("MMM-dd-yyyy hh:mm:ss:zzz ap"));
    return QDateTime(shown.date(), shown.time(), Qt::UTC);
}

} // namespace

using LoggerLocalTime = LoggerTest;

TEST_F(LoggerLocalTime, AnEntryShowsTheLocalTimeOfTheProcesssZone)
{
    const struct
    {
        const char* zone; // as TZ gives it
        int offsetSeconds;
    } rows[] = {
        {"UTC0", 0},
        {"NUV-05:30", 5 * 3600 + 30 * 60},
        {"NUV+11", -11 * 3600},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.zone);
        {
            const nuvtest::ScopedEnv zone("TZ", row.zone);
            startGlobalLogger();
            const QDateTime before = QDateTime::currentDateTimeUtc();
            gLogger->log(gLogFilePath, LL_INFO, "a.cpp", 1, QStringLiteral("entry"), AK_NONE);
            const QDateTime after = QDateTime::currentDateTimeUtc();
            const QDateTime shown = lastEntryTime(logText());
            ASSERT_TRUE(shown.isValid()) << logText().toStdString();
            EXPECT_GE(shown, before.addSecs(row.offsetSeconds)) << shown.toString(Qt::ISODateWithMs).toStdString();
            EXPECT_LE(shown, after.addSecs(row.offsetSeconds)) << shown.toString(Qt::ISODateWithMs).toStdString();
            CGlobal::destroyGlobalLogger();
        }
        ::tzset();
    }
}
