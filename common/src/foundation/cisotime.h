#pragma once

#include <QDateTime>
#include <QString>

// The program's one reader of ISO 8601 times, as the controller and the namespace
// documents write them. Times are compared as the instants they name, so that texts
// written in different zones compare right.
class CIsoTime
{
public:
    CIsoTime() = delete;

    // The instant (in UTC) of a date and time such as "2024-03-31T01:59:50Z",
    // "2024-03-31 07:29:50+05:30" or "2024-03-30T17:59:50.250-0800": "T" or a blank
    // between date and time, the seconds and a fraction (kept to the millisecond)
    // optional, an offset "Z" or "±hh[[:]mm]"; a text without an offset is UTC. False,
    // instant untouched, for anything else: an unreadable time is never taken for now.
    static bool read(const QString& text, QDateTime& instant);

    // Whole minutes from one time to the other, cut toward zero; false when either
    // cannot be read.
    static bool minutesBetween(const QString& from, const QString& to, qint64& minutes);
};
