#include "setkey.h"

#include "cglobal.h"
#include "clogger.h"

#include <QStringList>

namespace {

bool isBaselineUri(const QString& value)
{
    if (value.compare(QLatin1String("None"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const bool web = value.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
                     value.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
    return web && value.endsWith(QLatin1String(".iso"), Qt::CaseInsensitive);
}

bool isMode(const QString& value)
{
    static const QStringList modes{QStringLiteral("OnDemand"), QStringLiteral("AutoStage"),
                                   QStringLiteral("AutoDeploy"), QStringLiteral("AutoDeployReboot")};
    return modes.contains(value, Qt::CaseInsensitive);
}

const int kMaxRebootMessageLength = 256;

} // namespace

void printOptionError(const QString& message, bool quiet)
{
    if (!quiet) {
        CGlobal::printToConsole(message);
    }
    NUV_INFO(message);
}

bool validateSetKeyValue(int key, QString& value, bool quiet)
{
    QString refusal;
    switch (key) {
    case SK_MODE:
        if (!isMode(value)) {
            refusal = QStringLiteral(
                "Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or AutoDeployReboot");
        }
        break;
    case SK_STAGINGDIRECTORY:
        if (value.isEmpty()) {
            refusal = QStringLiteral("Invalid options: Staging directory path cannot be empty");
        }
        break;
    case SK_REBOOTMESSAGE:
        if (value.size() > kMaxRebootMessageLength) {
            refusal = QStringLiteral("Invalid options: Maximum allowed length for rebootmessage is %1 characters")
                          .arg(kMaxRebootMessageLength);
        }
        break;
    case SK_BASELINEURI:
        if (!isBaselineUri(value)) {
            refusal = QStringLiteral("Invalid options: Baselineuri value must start with http/https and end with .iso");
        }
        break;
    default:
        break;
    }
    if (refusal.isEmpty()) {
        return true;
    }
    printOptionError(refusal, quiet);
    return false;
}
