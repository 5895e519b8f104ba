#pragma once

#include "controllerhost.h"
#include "crvxadapter.h"

#include <QProcess>

#include <memory>
#include <string>

namespace adaptertest {

inline QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// An adapter whose tables and state a test may read.
class OpenAdapter : public CRVXAdapter
{
public:
    explicit OpenAdapter(bool redfish = true, const QString& programDirectory = QStringLiteral("/opt/nuv/bin"))
        : CRVXAdapter(programDirectory, false, redfish)
    {
    }
    using CRVXAdapter::m_bindir;
    using CRVXAdapter::m_datetimeuri;
    using CRVXAdapter::m_lockfd;
    using CRVXAdapter::m_managersuri;
    using CRVXAdapter::m_nuvnamespaceuri;
    using CRVXAdapter::m_oemkey;
    using CRVXAdapter::m_providerfile;
    using CRVXAdapter::m_providersuri;
    using CRVXAdapter::m_registryenfile;
    using CRVXAdapter::m_registryenuri;
    using CRVXAdapter::m_registryjpfile;
    using CRVXAdapter::m_registryjpuri;
    using CRVXAdapter::m_schemaenuri;
    using CRVXAdapter::m_schemafile;
    using CRVXAdapter::m_schemajpuri;
    using CRVXAdapter::m_servernamespaceuri;
    using CRVXAdapter::m_sessionvalid;
    using CRVXAdapter::m_settingsschemaenuri;
    using CRVXAdapter::m_settingsschemafile;
    using CRVXAdapter::m_settingsschemajpuri;
    using CRVXAdapter::m_systeminventoryschemaenuri;
    using CRVXAdapter::m_systeminventoryschemafile;
    using CRVXAdapter::m_systeminventoryschemajpuri;
    using CRVXAdapter::m_tasksettingsschemaenuri;
    using CRVXAdapter::m_tasksettingsschemafile;
    using CRVXAdapter::m_tasksettingsschemajpuri;
    bool hasAccessObject() const { return m_redfishlib != nullptr; }
};

// Another process of the program (tests/service/rvxadapter/adapterclient) holding the
// request lock until release() or the end of the scope.
class LockHolder
{
public:
    // Until release(), or for holdMs of real time.
    explicit LockHolder(int holdMs = 0);
    ~LockHolder() { release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool holds() const { return m_held; }
    void release();

private:
    QProcess m_process;
    bool m_held = false;
};

// The adapter's cases: a host with its controller, as for the access object.
using AdapterTest = controllerhost::ControllerTest;

} // namespace adaptertest
