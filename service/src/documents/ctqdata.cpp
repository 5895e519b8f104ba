/*
 * Builds a request document with empty baseline, install type and etag, queued updates enabled,
 * and nested state and schedule records. The nested values come from those classes' own
 * constructors, run here on two locals.
 */
#include "ctqdata.h"

#include "chintentprototype.h"
#include "ctqinstallschedule.h"
#include "ctqinstallstate.h"

namespace {
const CHIntentPrototype<CTQData> gPrototype;
}

CTQData::CTQData() : CHIntentInheritor(QStringLiteral("CTQData"))
{
    setString(QStringLiteral("BaselineUri"), QString());
    setBool(QStringLiteral("EnableOmbrixQueuedUpdates"), true);
    const CTQInstallState installState;
    setObject(QStringLiteral("InstallState"), &installState, true);
    const CTQInstallSchedule installSchedule;
    setObject(QStringLiteral("InstallSchedule"), &installSchedule, true);
    setString(QStringLiteral("InstallType"), QString());
    setString(QStringLiteral("etag"), QString());
    setBool(QStringLiteral("isWriteSynced"), true);
    enableActiveRecord();
}
