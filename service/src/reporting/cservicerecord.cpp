/*
 * Leaves the traces of a service action: an audit entry through the process-wide logger and the
 * service state through the facade. Neither tells its caller about a failure, so executors cannot
 * base their result on it.
 */
#include "cservicerecord.h"

#include "clogger.h"
#include "cnuvmetadatainterface.h"
#include "crvxinterface.h"
#include "namespacename.h"

namespace {
// Destination bits of the feeder: system log and health log.
const int kSystemAndHealthLog = 3;
} // namespace

void CServiceRecord::audit(const QString& text)
{
    if (gLogger != nullptr) {
        gLogger->writeAudit(text, 0, QString(), false, kSystemAndHealthLog, 1);
    }
}

void CServiceRecord::setServiceState(CNUVMetadataInterface& facade, const QString& state)
{
    QString etag;
    (void)facade.rvxInterface()->refreshNamespace(NamespaceName::ZQNUV, etag, true);
    (void)facade.setString(NamespaceName::ZQNUV, QStringLiteral("ServiceState"), state);
}
