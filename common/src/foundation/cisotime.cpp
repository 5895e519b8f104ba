/*
 * Parses ISO 8601 texts into UTC instants with one anchored pattern, then checks the captured
 * numbers for range before it builds the result. minutesBetween reads both its texts this way and
 * subtracts the instants.
 */
#include "cisotime.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>

namespace {

// Offsets beyond a day's hours or an hour's minutes name no zone.
constexpr int kMaxOffsetHours = 23;
constexpr int kMaxOffsetMinutes = 59;

// Pads or cuts to three digits: "5" gives 500 and "2509" gives 250, without rounding.
int fractionMs(const QString& digits)
{
    return digits.isEmpty() ? 0 : digits.left(3).leftJustified(3, QLatin1Char('0')).toInt();
}

} // namespace

bool CIsoTime::read(const QString& text, QDateTime& instant)
{
    static const QRegularExpression pattern(
        QStringLiteral("\\A(\\d{4})-(\\d{2})-(\\d{2})[Tt ](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d+))?)?\\s*"
                       "(?:([Zz])|([+-])(\\d{2}):?(\\d{2})?)?\\z"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch()) {
        return false;
    }
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    // Seconds left out capture as empty text, which toInt turns into 0. An hour of 24 or a second
    // of 60 makes the time invalid.
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(),
                     fractionMs(match.captured(7)));
    const int offsetHours = match.captured(10).toInt();
    const int offsetMinutes = match.captured(11).toInt();
    if (!date.isValid() || !time.isValid() || offsetHours > kMaxOffsetHours || offsetMinutes > kMaxOffsetMinutes) {
        return false;
    }
    qint64 offsetSeconds = offsetHours * 3600 + offsetMinutes * 60;
    if (match.captured(9) == QLatin1String("-")) {
        offsetSeconds = -offsetSeconds;
    }
    // Local time minus its offset is UTC: 07:29:50 at +05:30 has an offset of 19800 seconds and
    // becomes 01:59:50.
    instant = QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
    return true;
}

bool CIsoTime::minutesBetween(const QString& from, const QString& to, qint64& minutes)
{
    QDateTime start;
    QDateTime end;
    if (!read(from, start) || !read(to, end)) {
        return false;
    }
    minutes = (end.toMSecsSinceEpoch() - start.toMSecsSinceEpoch()) / 60000;
    return true;
}
