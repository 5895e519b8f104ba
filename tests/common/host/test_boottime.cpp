// The host's boot time and its record: comparisons as instants in a zone whose clock
// changes for daylight saving time, and the boot read through the esxcli stand-in.
#include "cboottime.h"
#include "hosttest.h"

#include <gtest/gtest.h>

#include <ctime>

using hosttest::HostProbes;

namespace {

// Central European time with its changes (last Sunday of March and of October), as a
// rule of its own so that no zone database is needed.
const char kZoneWithDst[] = "CET-1CEST,M3.5.0,M10.5.0/3";
// The limit is inclusive: in the rows below a boot 5 s from the record is still the same boot,
// while one 6 s after it is a later boot.
const qint64 kToleranceMs = 5000;

// The member initialiser sets TZ before SetUp() runs, so tzset() there makes the C library take up
// the test's zone instead of the one it read earlier.
class ZoneWithDst : public ::testing::Test
{
protected:
    void SetUp() override { tzset(); }
    void TearDown() override
    {
        // Held by pointer so that it can end here: as a plain member it would outlive TearDown(),
        // and the tzset() below would read the test's zone again.
        m_zone.reset();
        tzset();
    }
    std::unique_ptr<nuvtest::ScopedEnv> m_zone{new nuvtest::ScopedEnv("TZ", kZoneWithDst)};
};

// The trailing Z makes fromString() read the text as UTC, so the instant doesn't depend on the
// zone under test.
QDateTime utc(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toUTC();
}

} // namespace

// Comparing wall clocks would fail here. In March 01:59:50 is 00:59:50Z, so a boot at 01:00:10Z is
// 20 s later although the local clock then shows 03:00:10. In October 01:59:58 is summer time,
// 23:59:58Z of the day before; the boot at 01:00:03Z shows 02:00:03 locally, which looks like 5 s
// but is an hour and 5 s.
TEST_F(ZoneWithDst, ARecordAndABootCompareAsInstantsWithTheCallersTolerance)
{
    struct Row
    {
        const char* name;
        const char* record; // local time of the zone
        const char* boot;   // UTC; empty: unknown
        CBootTime::Comparison expected;
    } rows[] = {
        {"boot 20 s after, the clock moved forward between", "20240331015950", "2024-03-31T01:00:10Z",
         CBootTime::BootedAfter},
        {"boot 4 s after, the clock moved forward between", "20240331015958", "2024-03-31T01:00:02Z",
         CBootTime::SameBoot},
        {"boot an hour and 5 s after, the clock moved back an hour between", "20241027015958", "2024-10-27T01:00:03Z",
         CBootTime::BootedAfter},
        {"boot 6 s after", "20240615120000", "2024-06-15T10:00:06Z", CBootTime::BootedAfter},
        {"the same boot", "20240615120000", "2024-06-15T10:00:00Z", CBootTime::SameBoot},
        {"boot 5 s before", "20240615120000", "2024-06-15T09:59:55Z", CBootTime::SameBoot},
        {"boot 20 s before, the clock moved forward between", "20240331030010", "2024-03-31T00:59:50Z",
         CBootTime::BootedBefore},
        {"no boot known", "20240615120000", "", CBootTime::NoBoot},
        {"empty record", "", "2024-06-15T10:00:00Z", CBootTime::NoRecord},
        {"None", "None", "2024-06-15T10:00:00Z", CBootTime::NoRecord},
        {"none", "none", "", CBootTime::NoRecord},
        {"garbage", "yesterday", "2024-06-15T10:00:00Z", CBootTime::NoRecord},
        {"no such day", "20240230120000", "2024-06-15T10:00:00Z", CBootTime::NoRecord},
    };
    for (const Row& row : rows) {
        // An unknown boot is passed as an invalid QDateTime. If the record is missing as well,
        // NoRecord wins over NoBoot.
        const QDateTime boot = *row.boot == '\0' ? QDateTime() : utc(row.boot);
        EXPECT_EQ(CBootTime::compare(QString::fromLatin1(row.record), boot, kToleranceMs), row.expected) << row.name;
    }
}

TEST_F(ZoneWithDst, NothingReadableRecordedIsABootBeforeAnyKnownOne)
{
    struct Row
    {
        const char* record;
        const char* boot; // UTC; empty: unknown
        bool rebooted;
    } rows[] = {
        {"", "2024-06-15T10:00:00Z", true},
        {"None", "2024-06-15T10:00:00Z", true},
        {"yesterday", "2024-06-15T10:00:00Z", true},
        {"", "", false},
        {"20240615120000", "2024-06-15T10:00:06Z", true},
        {"20240615120000", "2024-06-15T10:00:05Z", false},
        {"20240615120000", "2024-06-15T09:00:00Z", false},
        {"20240615120000", "", false},
    };
    // An unreadable record counts as a reboot only when the boot is known; without a known boot
    // the answer is false whatever the record says.
    for (const Row& row : rows) {
        const QDateTime boot = *row.boot == '\0' ? QDateTime() : utc(row.boot);
        EXPECT_EQ(CBootTime::rebootedSince(QString::fromLatin1(row.record), boot, kToleranceMs), row.rebooted)
            << row.record << " / " << row.boot;
    }
}

TEST_F(ZoneWithDst, TheRecordIsTheLocalTimeOfTheBoot)
{
    // These two boots are 20 s apart, yet their records differ by an hour and 20 s because the
    // clock moves from 02:00 to 03:00 at 01:00Z.
    EXPECT_EQ(CBootTime::recordText(utc("2024-03-31T00:59:50Z")), QStringLiteral("20240331015950"));
    EXPECT_EQ(CBootTime::recordText(utc("2024-03-31T01:00:10Z")), QStringLiteral("20240331030010"));
    EXPECT_EQ(CBootTime::recordText(QDateTime()), QString());
    EXPECT_EQ(CBootTime::readRecord(QStringLiteral("20240331030010")), utc("2024-03-31T01:00:10Z"));
    EXPECT_FALSE(CBootTime::readRecord(QStringLiteral("None")).isValid());
}

TEST_F(HostProbes, TheLastBootIsNowLessTheUptimeAndUnknownWithoutOne)
{
    // The uptime is in microseconds: 86400000000 is 86400 s, one day.
    nuvtest::sim::setState("esxcli", "uptime_us", "86400000000");
    const QDateTime dayAgo = QDateTime::currentDateTimeUtc().addDays(-1);
    const QDateTime boot = CBootTime::lastBoot();
    EXPECT_EQ(boot.timeSpec(), Qt::UTC);
    // The current time is read at two moments with a tool call between them, so two seconds of
    // slack are allowed.
    EXPECT_LE(qAbs(boot.secsTo(dayAgo)), 2);
    // The record keeps whole seconds only; the tolerance absorbs the fraction that is lost on the
    // way.
    EXPECT_EQ(CBootTime::compare(CBootTime::recordText(boot), boot, kToleranceMs), CBootTime::SameBoot);
    // 999999 is one microsecond short of a second, and such an uptime is taken as no answer, like
    // text that isn't a number.
    for (const char* uptime : {"999999", "not a number"}) {
        nuvtest::sim::setState("esxcli", "uptime_us", uptime);
        EXPECT_FALSE(CBootTime::lastBoot().isValid()) << uptime;
    }
}
