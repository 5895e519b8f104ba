/*
 * Checks the exact text of log entries and banners, and which of them reach the log file, the
 * system log and the audit feeder. The LogEntry and LogFileBanner cases drive CLoggerPrivate
 * directly with a fixed time, mostly through a helper that returns just the bytes one call added
 * to its file. The LogCall cases go through the global logger instead, so level names, source
 * names, the debug switch and locking come into play. System-log captures must start at the right
 * moment: registering a file sends its banner there too, which would otherwise mix with the
 * entries.
 */
#include "loggertest.h"

#include <QLocale>

#include <syslog.h>
#include <thread>

using namespace loggertest;

namespace {

// A private object with one registered file; entries are read back as the bytes each call added.
class EntryWriter
{
public:
    // Registers the file at once, so the banner is already written before the first entry.
    explicit EntryWriter(int format = EF_DEFAULT) : m_private(defaultWidths(), format)
    {
        // The path is the same for every writer; a writer made later in a loop appends to what
        // earlier ones left.
        m_file = rootPath("/opt/nuv/tmp/entries.log");
        EXPECT_TRUE(m_private.addDevice(m_file, QStringLiteral("NUV Log")));
    }

    // Takes the file's size before the call and returns what lies behind it, which leaves out the
    // banner and earlier entries. The cut is made on bytes, before decoding, because a character
    // such as é takes two.
    QString write(const QString& level, const QString& source, const QString& extra, const QString& message,
                  int kind = AK_NONE, const QDateTime& time = fixedTime())
    {
        const int before = readBytes(m_file).size();
        m_private.write(m_file, level, time, source, extra, message, kind);
        return QString::fromUtf8(readBytes(m_file).mid(before));
    }

    CLoggerPrivate& priv() { return m_private; }
    QString file() const { return m_file; }

private:
    CLoggerPrivate m_private;
    QString m_file;
};

// Joins the captured messages in order, so that a copy sent as one message per line can be
// compared with a single expected text.
std::string joined(const std::vector<nuvtest::SyslogCapture::Entry>& entries)
{
    std::string all;
    for (const auto& e : entries) {
        all += e.text;
    }
    return all;
}

} // namespace

// Lines break at 100 characters, so 250 give pieces of 100, 100 and 50. A piece loses its outer
// blanks but keeps inner ones: "   b  c  " becomes "b  c". A trailing newline counts as one more,
// empty line.
TEST(LogEntry, DefaultFormatGolden)
{
    const QString x100(100, QLatin1Char('x'));
    const QString y50(50, QLatin1Char('y'));
    struct Row
    {
        const char* name;
        QString source;
        QString extra;
        QString message;
        QString body; // the entry after "[INFO] :: <time>"
    };
    const Row rows[] = {
        {"one line", "f.cpp:12", "", "hello", " :: [f.cpp:12] :: hello\n"},
        {"empty message", "f.cpp:12", "", "", " :: [f.cpp:12] :: \n"},
        {"empty middle line", "f.cpp:12", "", "a\n\nb", " :: [f.cpp:12] :: a\n\nb\n"},
        {"trailing newline", "f.cpp:12", "", "a\n", " :: [f.cpp:12] :: a\n\n"},
        {"250 characters", "f.cpp:12", "", x100 + x100 + y50,
         " :: [f.cpp:12] :: " + x100 + "\n" + x100 + "\n" + y50 + "\n"},
        {"pieces lose outer blanks", "f.cpp:12", "", x100 + "   b  c  ", " :: [f.cpp:12] :: " + x100 + "\nb  c\n"},
        {"no source", "", "", "m", " :: m\n"},
        {"extra text", "f.cpp:12", "X", "m", " :: [f.cpp:12] :: X :: m\n"},
        {"unicode", "f.cpp:12", "", QStringLiteral("\u00e9t\u00e9"),
         QStringLiteral(" :: [f.cpp:12] :: \u00e9t\u00e9\n")},
    };
    for (const Row& row : rows) {
        EntryWriter writer;
        // Starts after the writer, whose constructor sends the banner to the system log; a capture
        // made earlier would break the message count below.
        nuvtest::SyslogCapture syslog;
        const QString entry = writer.write(QStringLiteral("[INFO]"), row.source, row.extra, row.message);
        EXPECT_EQ(entry, QStringLiteral("[INFO] :: Jan-05-2024 09:07:03:041 am") + row.body + "\n") << row.name;
        // The system-log copy has no time and no closing empty line, one message per line.
        const auto sent = syslog.entries();
        EXPECT_EQ(joined(sent), (QStringLiteral("[INFO]") + row.body).toStdString()) << row.name;
        // For "a\n\nb" the body has three line ends, so three messages are expected, the middle
        // one a bare newline.
        EXPECT_EQ(static_cast<int>(sent.size()), row.body.count(QLatin1Char('\n'))) << row.name;
        for (const auto& e : sent) {
            EXPECT_EQ(e.priority, LOG_INFO) << row.name;
            EXPECT_EQ(e.text.back(), '\n') << row.name;
        }
    }
}

TEST(LogEntry, TimeUsesEnglishNamesWhateverTheLocale)
{
    // German spells several of the months below differently (Dez, Mai), so a formatter that
    // followed the default locale would fail here.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    struct Row
    {
        QDateTime time;
        const char* expected;
    };
    // Covers the edges of the 12-hour clock: hour 0 shows as 12 am, hour 12 as 12 pm and hour 23
    // as 11 pm. Milliseconds are padded to three digits, 7 to 007.
    const Row rows[] = {
        {fixedTime(), "Jan-05-2024 09:07:03:041 am"},
        {QDateTime(QDate(2023, 12, 31), QTime(23, 59, 59, 999)), "Dec-31-2023 11:59:59:999 pm"},
        {QDateTime(QDate(2024, 3, 9), QTime(0, 0, 0, 0)), "Mar-09-2024 12:00:00:000 am"},
        {QDateTime(QDate(2024, 5, 1), QTime(12, 30, 0, 7)), "May-01-2024 12:30:00:007 pm"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(CLoggerPrivate::formatTime(row.time).toStdString(), row.expected);
    }
    // The default locale belongs to the whole process; left German, it would reach the cases that
    // run later.
    QLocale::setDefault(QLocale::c());
}

TEST(LogEntry, SyslogCopyLimitIsInUtf8Bytes)
{
    // The copy is "[INFO] :: " plus lines ending in "\n": 14 lines of 99 and one of 89
    // characters make exactly 1500 bytes.
    QStringList lines;
    for (int i = 0; i < 14; ++i) {
        lines << QString(99, QLatin1Char('x'));
    }
    // The sum is 10 for the prefix, 14 * 100 for the full lines and 89 + 1 for the last: 1500. One
    // more character in the last line gives 1501.
    const QString at1500 = (lines + QStringList{QString(89, QLatin1Char('x'))}).join(QLatin1Char('\n'));
    const QString at1501 = (lines + QStringList{QString(90, QLatin1Char('x'))}).join(QLatin1Char('\n'));
    // Counted in characters this would fit: 10 of prefix, 800 of text and 8 line ends are 818. It
    // is refused because its text alone is 1600 bytes.
    const QString wide = QString(800, QChar(0x00e9)); // 800 characters, 1600 bytes
    const std::string notice = "MultipleLineSyslog received a message too large, max is 1500 characters\n";
    struct Row
    {
        const char* name;
        QString message;
        bool fits;
    };
    const Row rows[] = {
        {"1500 bytes", at1500, true}, {"1501 bytes", at1501, false}, {"two-byte characters", wide, false}};
    for (const Row& row : rows) {
        EntryWriter writer;
        nuvtest::SyslogCapture syslog;
        // Source and extra text stay empty, as the sums above allow for nothing but "[INFO] :: "
        // in front of the message.
        const QString entry = writer.write(QStringLiteral("[INFO]"), QString(), QString(), row.message);
        const auto sent = syslog.entries();
        if (row.fits) {
            EXPECT_EQ(sent.size(), 15u) << row.name;
        } else {
            // A copy past the limit is not shortened: one notice at error priority takes the place
            // of all its lines.
            ASSERT_EQ(sent.size(), 1u) << row.name;
            EXPECT_EQ(sent[0].priority, LOG_ERR) << row.name;
            EXPECT_EQ(sent[0].text, notice) << row.name;
        }
        // The file always gets the whole entry.
        EXPECT_EQ(entry.count(QLatin1Char('x')) + entry.count(QChar(0x00e9)),
                  row.message.size() - row.message.count('\n'))
            << row.name;
    }
}

TEST(LogEntry, HeaderFormatGolden)
{
    // This format puts the message under a heading of its own, and nothing of the entry goes to
    // the system log.
    EntryWriter writer(EF_HEADER);
    nuvtest::SyslogCapture syslog;
    EXPECT_EQ(writer.write(QStringLiteral("[WARN]"), QStringLiteral("f.cpp:12"), QString(), QStringLiteral("a\nb")),
              QStringLiteral("[WARN] Jan-05-2024 09:07:03:041 am f.cpp:12  \n-- Message --\na\nb\n\n"));
    EXPECT_TRUE(syslog.entries().empty());
}

TEST(LogEntry, ColumnFormatGolden)
{
    EntryWriter writer(EF_COLUMN);
    nuvtest::SyslogCapture syslog;
    const QString entry =
        writer.write(QStringLiteral("[INFO]"), QStringLiteral("f.cpp:12"), QString(), QStringLiteral("hello"));
    // The frame takes 4 characters of the width, so a 33-wide cell holds 29, enough for the 27 of
    // a formatted time.
    auto cell = [](const char* text, int width) {
        return QStringLiteral("| ") + QString::fromLatin1(text).leftJustified(width - 4) + QStringLiteral(" |");
    };
    // Level, time and source stand below each other in the left column while the message fills the
    // right one; the shorter column is padded with empty cells.
    const QString expected = cell("[INFO]", 33) + cell("hello", 90) + "\n" + cell("Jan-05-2024 09:07:03:041 am", 33) +
                             cell("", 90) + "\n" + cell("f.cpp:12", 33) + cell("", 90) + "\n" + cell("", 33) +
                             cell("", 90) + "\n" + QString(123, QLatin1Char('=')) + "\n";
    EXPECT_EQ(entry, expected);
    QStringList rows = entry.split('\n');
    // The entry ends in a newline, so the split leaves an empty last element that must go before
    // the widths are checked.
    EXPECT_EQ(rows.takeLast(), QString());
    for (const QString& row : rows) {
        // 33 + 90 = 123, which the closing rule of "=" matches.
        EXPECT_EQ(row.size(), 123);
    }
    EXPECT_TRUE(syslog.entries().empty());
}

TEST(LogEntry, BoxedPiecesKeepTheirWidth)
{
    // Width 12 less 4 for the frame leaves 8 characters, so 30 split into 8, 8, 8 and 6, the last
    // padded with two blanks.
    const QStringList pieces = CLoggerPrivate::splitMessage(QString(30, QLatin1Char('z')), 12, true);
    ASSERT_EQ(pieces.size(), 4);
    EXPECT_EQ(pieces.at(0), QStringLiteral("| zzzzzzzz |"));
    EXPECT_EQ(pieces.at(3), QStringLiteral("| zzzzzz   |"));
    // A width too small for a frame still ends.
    EXPECT_EQ(CLoggerPrivate::splitMessage(QStringLiteral("abc"), 2, true).size(), 3);
}

TEST(LogFileBanner, WrittenToSyslogThenFile)
{
    // Here the capture starts before the registration, because the banner itself is what is
    // examined.
    nuvtest::SyslogCapture syslog;
    CLoggerPrivate priv(defaultWidths(), EF_DEFAULT);
    const QString file = rootPath("/opt/nuv/tmp/nuv_1.log");
    // Text already in the file shows that registering appends and does not truncate.
    nuvtest::writeFile(file.toStdString(), "earlier entry\n");
    ASSERT_TRUE(priv.addDevice(file, QStringLiteral("Database Log")));
    const QStringList lines = QString::fromUtf8(readBytes(file)).split('\n');
    ASSERT_EQ(lines.size(), 7); // earlier line, five banner lines, nothing after the last newline
    EXPECT_EQ(lines.at(0), QStringLiteral("earlier entry"));
    const QString stars(123, QLatin1Char('*'));
    EXPECT_EQ(lines.at(1), stars);
    EXPECT_EQ(lines.at(2), QStringLiteral("*          Database Log").leftJustified(122) + "*");
    // The banner carries the current time, so both sides are masked. Masking shortens the line,
    // which is why the true width is checked separately on the unmasked one.
    EXPECT_EQ(maskTimes(lines.at(3)),
              maskTimes(("*          " + CLoggerPrivate::formatTime(fixedTime())).leftJustified(122) + "*"));
    EXPECT_EQ(lines.at(3).size(), 123);
    EXPECT_EQ(lines.at(4), QStringLiteral("*          NUV Version: 6.6.0.0...x64").leftJustified(122) + "*");
    EXPECT_EQ(lines.at(5), stars);
    EXPECT_TRUE(lines.at(6).isEmpty());

    const auto sent = syslog.entries();
    ASSERT_EQ(sent.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(sent[i].priority, LOG_INFO);
        EXPECT_EQ(QString::fromStdString(sent[i].text), lines.at(i + 1) + "\n");
    }
    // A second registration of the category is refused and writes nothing.
    EXPECT_FALSE(priv.addDevice(file, QStringLiteral("NUV Log")));
    EXPECT_EQ(QString::fromUtf8(readBytes(file)).split('\n').size(), 7);
}

TEST(LogFileBanner, LongTitleIsNotCut)
{
    CLoggerPrivate priv(defaultWidths(), EF_DEFAULT);
    const QString file = rootPath("/opt/nuv/tmp/long.log");
    // 130 characters exceed the 122 a title line is padded to, so the line gets no padding and
    // runs past the stars to 11 + 130 + 1 = 142.
    const QString title(130, QLatin1Char('t'));
    ASSERT_TRUE(priv.addDevice(file, title));
    EXPECT_EQ(QString::fromUtf8(readBytes(file)).split('\n').at(1), QStringLiteral("*          ") + title + "*");
}

class LogCall : public LoggerTest
{
};

TEST_F(LogCall, LevelsSourceAndDebug)
{
    startGlobalLogger();
    // Level 7 has no name and shows as UNKNOWN without brackets; the source path is reduced to its
    // file name.
    gLogger->log(gLogFilePath, 7, "/some/dir/source.cpp", 42, QStringLiteral("odd level"), AK_NONE);
    gLogger->log(gLogFilePath, LL_DEBUG, "d.cpp", 1, QStringLiteral("hidden"), AK_NONE);
    gLogger->setDebugEnabled(true);
    gLogger->log(gLogFilePath, LL_DEBUG, "d.cpp", 2, QStringLiteral("shown"), AK_NONE);
    // The macro call must stay on the line directly below, or the expected source line is wrong.
    const int errorLine = __LINE__ + 1;
    NUV_ERROR(QStringLiteral("via macro"));
    const QString text = maskTimes(logText());
    // The last star ends the banner; adding 2 skips it and its newline. This holds as long as no
    // logged text contains a star.
    const QString entries = text.mid(text.lastIndexOf(QLatin1Char('*')) + 2);
    EXPECT_EQ(entries, QStringLiteral("UNKNOWN :: <T> :: [source.cpp:42] :: odd level\n\n"
                                      "[DEBUG] :: <T> :: [d.cpp:2] :: shown\n\n"
                                      "[ERROR] :: <T> :: [test_entries.cpp:%1] :: via macro\n\n")
                           .arg(errorLine));
}

TEST_F(LogCall, UnregisteredCategoryReachesNothing)
{
    useFakeFeeder(true);
    startGlobalLogger();
    gLogger->flushAudit(); // feeder exists and is ready
    // Started after the logger, so that its banner does not count as a message.
    nuvtest::SyslogCapture syslog;
    const QByteArray before = readBytes(gLogFilePath);
    const QString other = rootPath("/opt/nuv/tmp/other.log");
    // 20 entries of 100 characters are well past the 1024 bytes at which a hand-over starts, so
    // collected text would reach the ready feeder even before the flush.
    for (int i = 0; i < 20; ++i) {
        gLogger->log(other, LL_ERROR, "x.cpp", 1, QString(100, QLatin1Char('e')), AK_SERVICE);
    }
    gLogger->flushAudit();
    EXPECT_FALSE(nuvtest::exists(other.toStdString()));
    EXPECT_EQ(readBytes(gLogFilePath), before);
    EXPECT_TRUE(syslog.entries().empty());
    EXPECT_TRUE(m_fake->calls.empty());
}

TEST_F(LogCall, TwoThreadsNeverInterleave)
{
    startGlobalLogger();
    // A constant known at compile time, which the lambda may read without capturing it.
    const int perThread = 400;
    auto run = [](int thread) {
        for (int i = 0; i < perThread; ++i) {
            // The three lines repeat the same thread and entry number, so a line from the other
            // thread inside an entry can be told apart.
            NUV_INFO(QStringLiteral("t%1 n%2 first\nt%1 n%2 second\nt%1 n%2 third").arg(thread).arg(i));
        }
    };
    std::thread a(run, 1);
    std::thread b(run, 2);
    a.join();
    b.join();
    const QString text = logText();
    // An entry closes with an empty line and these messages contain none, so splitting at double
    // newlines yields whole entries.
    QStringList entries = text.mid(text.lastIndexOf(QLatin1Char('*')) + 2).split(QStringLiteral("\n\n"));
    ASSERT_EQ(entries.takeLast(), QString());
    ASSERT_EQ(entries.size(), 2 * perThread);
    // The back-references demand that the second and third line carry the very "t1 n5" of the
    // first.
    QRegExp shape(QStringLiteral("\\[INFO\\] :: [^\\n]+ :: \\[test_entries\\.cpp:\\d+\\] :: (t\\d n\\d+) first\\n"
                                 "\\1 second\\n\\1 third"));
    // Indexed by thread number, 1 or 2, taken from the digit behind "t"; slot 0 is not used.
    int counts[3] = {0, 0, 0};
    for (const QString& entry : entries) {
        ASSERT_TRUE(shape.exactMatch(entry)) << entry.toStdString();
        ++counts[shape.cap(1).mid(1, 1).toInt()];
    }
    EXPECT_EQ(counts[1], perThread);
    EXPECT_EQ(counts[2], perThread);
}
