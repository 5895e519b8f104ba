/*
 * Gives each new component document its eight fields as empty strings, so they exist before real
 * values arrive, and keeps one constant prototype object for the type.
 */
#include "ccomponentinventory.h"

#include "chintentprototype.h"

namespace {
const CHIntentPrototype<CComponentInventory> gPrototype;
}

CComponentInventory::CComponentInventory() : CHIntentInheritor(QStringLiteral("CComponentInventory"))
{
    for (const char* name : {"ComponentFile", "ComponentName", "ComponentType", "VersionInBaseline", "InstalledVersion",
                             "PreviousInstalledVersion", "RebootRequired", "DeploymentResult"}) {
        setString(QString::fromLatin1(name), QString());
    }
    enableActiveRecord();
}
