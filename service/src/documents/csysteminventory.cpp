/*
 * Builds the inventory document with false flags, zero counts, an empty node status and one
 * default record for each of two nested types. It also declares prototypes for both nested classes
 * beside its own.
 */
#include "csysteminventory.h"

#include "ccomponentinventory.h"
#include "cfaileddependencycomponents.h"
#include "chintentprototype.h"

namespace {
// The child units register their classes too; the registry keeps whichever comes first.
const CHIntentPrototype<CSystemInventory> gPrototype;
const CHIntentPrototype<CComponentInventory> gComponentPrototype;
const CHIntentPrototype<CFailedDependencyComponents> gFailedDependencyPrototype;
} // namespace

CSystemInventory::CSystemInventory() : CHIntentInheritor(QStringLiteral("CSystemInventory"))
{
    // Both children are locals that end with the constructor, so the document cannot rely on their
    // addresses afterwards; their content comes from their own default constructors.
    const CFailedDependencyComponents failed;
    setObject(QStringLiteral("FailedDependencyComponents"), &failed, true);
    const CComponentInventory component;
    setObject(QStringLiteral("ComponentInventory"), &component, true);
    setBool(QStringLiteral("IsInstallerSuccess"), false);
    setBool(QStringLiteral("hasFailedDependency"), false);
    setBool(QStringLiteral("HasOmittedComponents"), false);
    setString(QStringLiteral("NodeStatus"), QString());
    setBool(QStringLiteral("RebootRequiredAfterDeploy"), false);
    setInt(QStringLiteral("ComponentCount"), 0);
    setInt(QStringLiteral("SoftwareAndDriverComponentCount"), 0);
    setInt(QStringLiteral("FirmwareComponentCount"), 0);
    enableActiveRecord();
}
