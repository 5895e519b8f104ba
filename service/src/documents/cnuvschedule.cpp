/*
 * Builds a schedule record with four empty strings and a recurrence of 0, and declares a
 * file-scope prototype, constructed during static initialisation.
 */
#include "cnuvschedule.h"

#include "chintentprototype.h"

namespace {
const CHIntentPrototype<CNUVSchedule> gPrototype;
}

CNUVSchedule::CNUVSchedule() : CHIntentInheritor(QStringLiteral("CNUVSchedule"))
{
    setString(QStringLiteral("DateTime"), QString());
    setInt(QStringLiteral("Recurrence"), 0);
    setString(QStringLiteral("ScheduleType"), QString());
    setString(QStringLiteral("ScheduleStatus"), QString());
    setString(QStringLiteral("ScheduleOptions"), QString());
    enableActiveRecord();
}
