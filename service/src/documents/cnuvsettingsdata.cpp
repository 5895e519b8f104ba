/*
 * Assembles the default settings document: plain fields for an idle request, four nested records
 * and two empty lists. Each nested record is default-constructed here, so its values come from its
 * own class and changing them there changes this document too. enableActiveRecord() comes last,
 * after the whole default shape is in place.
 */
#include "cnuvsettingsdata.h"

#include "chintentprototype.h"
#include "cnuvinstallationoptions.h"
#include "cnuvoptionalcomponents.h"
#include "cnuvrebootoptions.h"
#include "cnuvschedule.h"

namespace {
const CHIntentPrototype<CNUVSettingsData> gPrototype;
}

CNUVSettingsData::CNUVSettingsData() : CHIntentInheritor(QStringLiteral("CNUVSettingsData"))
{
    // Unset text has two forms in this record: the word "None" here and in three other fields, and
    // an empty string in UriBaselineVersion and etag. A test for "not set" must use the form of
    // the field it looks at.
    setString(QStringLiteral("AdditionalBaseline"), QStringLiteral("None"));
    setBool(QStringLiteral("IgnoreWarnings"), false);
    // This child and the three below are locals that end with the constructor, so the document
    // cannot rely on their addresses afterwards.
    const CNUVInstallationOptions installationOptions;
    setObject(QStringLiteral("InstallationOptions"), &installationOptions, true);
    setString(QStringLiteral("MessageID"), QStringLiteral("None"));
    setString(QStringLiteral("InstallOrStageOccurredViaMode"), QStringLiteral("None"));
    const CNUVOptionalComponents optionalComponents;
    setObject(QStringLiteral("OptionalComponents"), &optionalComponents, true);
    const CNUVRebootOptions rebootOptions;
    setObject(QStringLiteral("RebootOptions"), &rebootOptions, true);
    setBool(QStringLiteral("RebootAllowed"), false);
    setString(QStringLiteral("RequestStatus"), QStringLiteral("Idle"));
    setBool(QStringLiteral("SaveLogs"), true);
    setBool(QStringLiteral("TpmByPassFlag"), true);
    const CNUVSchedule schedule;
    setObject(QStringLiteral("Schedule"), &schedule, true);
    setString(QStringLiteral("OperationMode"), QStringLiteral("Online"));
    setString(QStringLiteral("UriBaseline"), QStringLiteral("None"));
    setInt(QStringLiteral("StageRetryCount"), 2);
    setInt(QStringLiteral("StageRetryDelay"), 600);
    setString(QStringLiteral("UriBaselineVersion"), QString());
    setObjectList(QStringLiteral("InstallSet"), HIntentList(), true);
    setObjectList(QStringLiteral("AdditionalMessageIDs"), HIntentList(), true);
    setBool(QStringLiteral("DirectDeploy"), false);
    setBool(QStringLiteral("EnableOmbrixQueuedUpdates"), true);
    setInt(QStringLiteral("WaitTimeInSeconds"), 0);
    setString(QStringLiteral("UpdateSubOperationAllowed"), QStringLiteral("Ignore"));
    setString(QStringLiteral("etag"), QString());
    setBool(QStringLiteral("isWriteSynced"), true);
    enableActiveRecord();
}
