/*
 * Builds an options record whose four switches start as false, so a new request asks for none of
 * them.
 */
#include "cnuvinstallationoptions.h"

CNUVInstallationOptions::CNUVInstallationOptions() : CHIntentInheritor(QStringLiteral("CNUVInstallationOptions"))
{
    setBool(QStringLiteral("Downgrade"), false);
    setBool(QStringLiteral("FirmwareOnly"), false);
    setBool(QStringLiteral("Rewrite"), false);
    setBool(QStringLiteral("SoftwareOnly"), false);
    enableActiveRecord();
}
