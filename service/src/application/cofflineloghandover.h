#pragma once

#include <QString>

#include <functional>
#include <memory>

class CRVXAdapter;
class CRVXInterface;

// The offline-log hand-over that main installs into CGlobal::gatherOfflineLogsOnExit:
// a controller adapter and namespace interface of its own, independent of the
// application's (the run is ending), have the update manager's logs of the staging
// directory written into the controller's BLOB store. Never instantiated.
class COfflineLogHandOver
{
public:
    COfflineLogHandOver() = delete;

    // Installs handOver as the CGlobal hook.
    static void install();
    // Builds the adapter (provider registered, the Redfish flag given), the interface
    // over it and asks it to gather with the state word "Error"; its answer is not
    // looked at. The interface goes before the adapter.
    static void handOver(const QString& applicationDirectory, bool redfish, bool offline, bool secondOffline,
                         const QString& stagingDirectory);

    // Builds the namespace interface (tests stand a double in); nullptr restores the real one.
    using InterfaceFactory =
        std::function<std::unique_ptr<CRVXInterface>(CRVXAdapter* adapter, bool offline, bool secondOffline)>;
    static void setInterfaceFactory(InterfaceFactory factory);
};
