#include "crvxinterface.h"

#include "clogger.h"

CRVXInterface::CRVXInterface(CRVXAdapter* adapter, bool offline, bool secondOffline)
    : m_adapter(adapter), m_offline(offline), m_secondOffline(secondOffline)
{
}

CRVXInterface::~CRVXInterface() = default;

int CRVXInterface::gatherOfflineLogs(const QString& /*stagingDirectory*/, const QString& /*state*/)
{
    NUV_INFO(QStringLiteral("Started Generation of Gatherlogs for Offline : gatherOfflineLogs()\n"));
    NUV_ERROR(QStringLiteral("Unable to gatherlogs"));
    return 1;
}
