#include "crvxinterface.h"

#include "clogger.h"

// Stand-in until the update manager's log gatherer and the BLOB-store writes exist:
// gathering answers "unable".
int CRVXInterface::gatherOfflineLogs(const QString& /*stagingDirectory*/, const QString& /*state*/)
{
    NUV_INFO(QStringLiteral("Started Generation of Gatherlogs for Offline : gatherOfflineLogs()\n"));
    NUV_ERROR(QStringLiteral("Unable to gatherlogs"));
    return 1;
}
