/*
 * Builds a schedule record whose four fields start as empty strings, and declares a file-scope
 * prototype of the class.
 */
#include "ctqinstallschedule.h"

#include "chintentprototype.h"

namespace {
const CHIntentPrototype<CTQInstallSchedule> gPrototype;
}

CTQInstallSchedule::CTQInstallSchedule() : CHIntentInheritor(QStringLiteral("CTQInstallSchedule"))
{
    for (const char* name : {"DateTime", "ScheduleOptions", "ScheduleType", "ScheduledDelayedDateTime"}) {
        setString(QString::fromLatin1(name), QString());
    }
    enableActiveRecord();
}
