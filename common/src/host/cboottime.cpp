/*
 * Converts boot times between UTC instants and local record text, and judges from their difference
 * whether the host rebooted.
 */
#include "cboottime.h"

#include "cglobal.h"

QDateTime CBootTime::lastBoot()
{
    QDateTime boot;
    if (!CGlobal::getEsxiUptime(boot)) {
        return QDateTime();
    }
    return boot.toUTC();
}

QString CBootTime::recordText(const QDateTime& boot)
{
    // The text has no milliseconds, so reading it back can give an instant up to 999 ms earlier.
    return boot.isValid() ? boot.toLocalTime().toString(QLatin1String(kRecordFormat)) : QString();
}

QDateTime CBootTime::readRecord(const QString& record)
{
    const QString text = record.trimmed();
    if (text.isEmpty() || text.compare(QLatin1String("None"), Qt::CaseInsensitive) == 0) {
        return QDateTime();
    }
    QDateTime boot = QDateTime::fromString(text, QLatin1String(kRecordFormat));
    if (!boot.isValid()) {
        return QDateTime();
    }
    boot.setTimeSpec(Qt::LocalTime);
    return boot.toUTC();
}

CBootTime::Comparison CBootTime::compare(const QString& record, const QDateTime& boot, qint64 toleranceMs)
{
    const QDateTime recorded = readRecord(record);
    // Tested before the boot, so NoRecord can also mean that both are unknown; rebootedSince
    // therefore checks the boot again.
    if (!recorded.isValid()) {
        return NoRecord;
    }
    if (!boot.isValid()) {
        return NoBoot;
    }
    const qint64 difference = boot.toMSecsSinceEpoch() - recorded.toMSecsSinceEpoch();
    // With a tolerance of 60000, exactly 60 s later is still SameBoot and 61 s is BootedAfter.
    if (difference > toleranceMs) {
        return BootedAfter;
    }
    return difference < -toleranceMs ? BootedBefore : SameBoot;
}

bool CBootTime::rebootedSince(const QString& record, const QDateTime& boot, qint64 toleranceMs)
{
    return rebootedSince(compare(record, boot, toleranceMs), boot);
}

bool CBootTime::rebootedSince(Comparison comparison, const QDateTime& boot)
{
    return comparison == BootedAfter || (comparison == NoRecord && boot.isValid());
}
