/*
 * Builds the reboot defaults: action "IfNeeded", a delay of 60 seconds and a fixed message text.
 */
#include "cnuvrebootoptions.h"

CNUVRebootOptions::CNUVRebootOptions() : CHIntentInheritor(QStringLiteral("CNUVRebootOptions"))
{
    setString(QStringLiteral("Action"), QStringLiteral("IfNeeded"));
    setInt(QStringLiteral("DelaySeconds"), 60);
    setString(QStringLiteral("RebootMessage"), QStringLiteral("Rebooting this server"));
    enableActiveRecord();
}
