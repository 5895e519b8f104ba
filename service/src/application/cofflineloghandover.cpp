/*
 * Has the offline logs gathered through an adapter and an interface that live for one call only,
 * the interface coming from a factory that can be replaced.
 */
#include "cofflineloghandover.h"

#include "cglobal.h"
#include "crvxadapter.h"
#include "crvxinterface.h"

namespace {
COfflineLogHandOver::InterfaceFactory& interfaceFactory()
{
    static COfflineLogHandOver::InterfaceFactory factory;
    return factory;
}
} // namespace

void COfflineLogHandOver::install()
{
    CGlobal::setOfflineLogHandOver(&COfflineLogHandOver::handOver);
}

void COfflineLogHandOver::setInterfaceFactory(InterfaceFactory factory)
{
    interfaceFactory() = std::move(factory);
}

void COfflineLogHandOver::handOver(const QString& applicationDirectory, bool redfish, bool offline, bool secondOffline,
                                   const QString& stagingDirectory)
{
    // Declared before rvx: locals are destroyed in reverse order, and rvx was given this object's
    // address.
    CRVXAdapter adapter(QString(applicationDirectory), true, redfish);
    std::unique_ptr<CRVXInterface> rvx = interfaceFactory()
                                             ? interfaceFactory()(&adapter, offline, secondOffline)
                                             : std::make_unique<CRVXInterface>(&adapter, offline, secondOffline);
    // Only a factory that was set can yield null here; make_unique throws instead.
    if (rvx) {
        rvx->gatherOfflineLogs(stagingDirectory, QStringLiteral("Error"));
    }
}
