/*
 * Builds a record of three component switches, each off until something sets it.
 */
#include "cnuvoptionalcomponents.h"

CNUVOptionalComponents::CNUVOptionalComponents() : CHIntentInheritor(QStringLiteral("CNUVOptionalComponents"))
{
    setBool(QStringLiteral("WRM"), false);
    setBool(QStringLiteral("SNMP"), false);
    setBool(QStringLiteral("WBEM"), false);
    enableActiveRecord();
}
