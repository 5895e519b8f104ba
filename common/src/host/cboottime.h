#pragma once

#include <QDateTime>
#include <QString>

// The host's boot time for every question of whether the host rebooted: the boot is an
// instant (now less the uptime), the record of it keeps the local "yyyyMMddhhmmss" text
// that the program page stores, and the two are compared as instants, so that a change
// of daylight saving time between record and boot does not count as a reboot.
class CBootTime
{
public:
    CBootTime() = delete;

    // How the host's boot relates to a recorded one.
    enum Comparison {
        NoRecord,     // nothing recorded: empty, "None" or unreadable
        NoBoot,       // the host's boot time is unknown
        BootedBefore, // the boot lies more than the tolerance before the record
        SameBoot,     // within the tolerance either way
        BootedAfter,  // more than the tolerance after the record: a reboot happened since
    };

    // The host's last boot in UTC, from CGlobal::getEsxiUptime; not valid when the uptime
    // cannot be read or is below a second.
    static QDateTime lastBoot();
    // The record of a boot: local time as "yyyyMMddhhmmss"; empty for a time not valid.
    static QString recordText(const QDateTime& boot);
    // The boot a record names; not valid for an empty, "None" (any case) or unreadable text.
    static QDateTime readRecord(const QString& record);
    static Comparison compare(const QString& record, const QDateTime& boot, qint64 toleranceMs);
    // Whether the host rebooted since the record, as the baseline road (verify, activate,
    // the service's verification) judges it: a record that cannot be read counts as a
    // boot before any, so every known boot lies after it; an unknown boot shows nothing.
    static bool rebootedSince(const QString& record, const QDateTime& boot, qint64 toleranceMs);
    // The same judgement on a comparison already made with that boot.
    static bool rebootedSince(Comparison comparison, const QDateTime& boot);

    static constexpr char kRecordFormat[] = "yyyyMMddhhmmss";
};
