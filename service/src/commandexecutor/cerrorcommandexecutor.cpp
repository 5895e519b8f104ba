#include "cerrorcommandexecutor.h"

#include <QStringList>

namespace {

bool sameWord(const QString& text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

} // namespace

CErrorCommandExecutor::CErrorCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface,
                                             CRVXInterface* rvxInterface, int errorCode)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_metadata(metadataInterface),
      m_rvxInterface(rvxInterface), m_errorCode(errorCode)
{
}

CErrorCommandExecutor::~CErrorCommandExecutor() = default;

bool CErrorCommandExecutor::failsRequest(const QString& requestor, int errorCode)
{
    return sameWord(requestor, "ZQTrovane") || sameWord(requestor, "Ombrix Brisant Pack") ||
           (sameWord(requestor, "OS Administrator") && errorCode == SC_LegacyAndOmbrixQueuedUpdatesRequested);
}

QString CErrorCommandExecutor::failedState(const QString& state)
{
    if (sameWord(state, "Pending") || sameWord(state, "Staging")) {
        return QStringLiteral("StageFailed");
    }
    if (sameWord(state, "Staged") || sameWord(state, "Installing")) {
        return QStringLiteral("InstallFailed");
    }
    if (sameWord(state, "InstalledPendingReboot") || sameWord(state, "Activating")) {
        return QStringLiteral("ActivateFailed");
    }
    return QString();
}

QString CErrorCommandExecutor::errorText(int errorCode)
{
    switch (errorCode) {
    case SC_LegacyAndOmbrixQueuedUpdatesRequested:
        return QStringLiteral("Both legacy mode of update and Ombrix task update are requested at the same time");
    case SC_OmbrixQueuedUpdateDisabled:
        return QStringLiteral("There are components in the Ombrix task queue but enable Ombrix queue update flag is "
                              "disabled");
    default:
        return QString();
    }
}

int CErrorCommandExecutor::execute()
{
    // The requestor and the request state are read through the namespace facade, which
    // this build does not have yet; nothing is decided without them.
    logReportingUnavailable(QStringLiteral("error code %1").arg(m_errorCode));
    return 1;
}

bool CErrorCommandExecutor::isCommandAllowed()
{
    return true;
}
