// The program's one reader of ISO 8601 times, as one table of texts and the instants
// they name.
#include "cisotime.h"

#include <gtest/gtest.h>

namespace {

// 2024-03-31T01:59:50Z
const qint64 kInstantMs = 1711850390000LL;

} // namespace

TEST(IsoTime, ReadsTheInstantATextNamesAndNothingElse)
{
    struct Row
    {
        const char* text;
        bool readable;
        qint64 msSinceEpoch;
    } rows[] = {
        {"2024-03-31T01:59:50Z", true, kInstantMs},
        {"2024-03-31t01:59:50z", true, kInstantMs},
        {"2024-03-31T07:29:50+05:30", true, kInstantMs},
        {"2024-03-31T07:29:50+0530", true, kInstantMs},
        {"2024-03-30T17:59:50-08:00", true, kInstantMs},
        {"2024-03-31T03:59:50+02", true, kInstantMs},
        {"2024-03-31T01:59:50.250Z", true, kInstantMs + 250},
        {"2024-03-31T01:59:50,5+00:00", true, kInstantMs + 500},
        {"2024-03-31T01:59:50.123456Z", true, kInstantMs + 123},
        {"2024-03-31T01:59:50", true, kInstantMs},
        {" 2024-03-31 01:59:50 ", true, kInstantMs},
        {"2024-03-31T01:59Z", true, kInstantMs - 50000},
        {"", false, 0},
        {"None", false, 0},
        {"garbage", false, 0},
        {"20240331015950", false, 0},
        {"2024-02-30T01:59:50Z", false, 0},
        {"2024-03-31T24:00:00Z", false, 0},
        {"2024-03-31T01:59:50+25:00", false, 0},
        {"2024-03-31T01:59:50+05:75", false, 0},
        {"2024-03-31T01:59:50Z trailing", false, 0},
    };
    for (const Row& row : rows) {
        const QDateTime untouched = QDateTime::fromMSecsSinceEpoch(1, Qt::UTC);
        QDateTime instant = untouched;
        EXPECT_EQ(CIsoTime::read(QString::fromLatin1(row.text), instant), row.readable) << row.text;
        if (row.readable) {
            EXPECT_EQ(instant.toMSecsSinceEpoch(), row.msSinceEpoch) << row.text;
            EXPECT_EQ(instant.timeSpec(), Qt::UTC) << row.text;
        } else {
            EXPECT_EQ(instant, untouched) << row.text << ": an unreadable time is not now";
        }
    }
}

TEST(IsoTime, MinutesBetweenAreWholeAndCutTowardZeroAcrossZones)
{
    struct Row
    {
        const char* from;
        const char* to;
        bool readable;
        qint64 minutes;
    } rows[] = {
        {"2024-03-31T01:59:50Z", "2024-03-31T07:31:49+05:30", true, 1},
        {"2024-03-31T01:59:50Z", "2024-03-30T17:58:51-08:00", true, 0},
        {"2024-03-31T01:59:50Z", "2024-03-30T17:58:50-08:00", true, -1},
        {"2024-03-31T01:59:50Z", "2024-03-31T00:59:50", true, -60},
        {"", "2024-03-31T01:59:50Z", false, 0},
        {"2024-03-31T01:59:50Z", "soon", false, 0},
    };
    for (const Row& row : rows) {
        qint64 minutes = 12345;
        EXPECT_EQ(CIsoTime::minutesBetween(QString::fromLatin1(row.from), QString::fromLatin1(row.to), minutes),
                  row.readable)
            << row.from << " to " << row.to;
        EXPECT_EQ(minutes, row.readable ? row.minutes : 12345) << row.from << " to " << row.to;
    }
}
