/*
 * Builds an install-state record with an empty message list and three empty strings. State alone
 * starts with a word, "Uninitialized", so a test for a fresh record must compare with that.
 */
#include "ctqinstallstate.h"

#include "chintentprototype.h"

namespace {
const CHIntentPrototype<CTQInstallState> gPrototype;
}

CTQInstallState::CTQInstallState() : CHIntentInheritor(QStringLiteral("CTQInstallState"))
{
    setObjectList(QStringLiteral("AdditionalMessageIDs"), HIntentList(), true);
    setString(QStringLiteral("InstallOrStageOccurredViaMode"), QString());
    setString(QStringLiteral("InstalledStateTimestamp"), QString());
    setString(QStringLiteral("MessageID"), QString());
    setString(QStringLiteral("State"), QStringLiteral("Uninitialized"));
    enableActiveRecord();
}
