/*
 * Builds a record of six empty strings describing one component, and declares a file-scope
 * prototype of the class, constructed during static initialisation.
 */
#include "cfaileddependencycomponents.h"

#include "chintentprototype.h"

namespace {
const CHIntentPrototype<CFailedDependencyComponents> gPrototype;
}

CFailedDependencyComponents::CFailedDependencyComponents()
    : CHIntentInheritor(QStringLiteral("CFailedDependencyComponents"))
{
    for (const char* name : {"ComponentFile", "ComponentName", "ComponentType", "VersionInBaseline", "InstalledVersion",
                             "ReasonForFailedDependency"}) {
        setString(QString::fromLatin1(name), QString());
    }
    enableActiveRecord();
}
