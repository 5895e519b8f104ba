/*
 * Settles a request that ended in an error code. It reads who asked and which state the request is
 * in, and from these picks one of two outcomes: the code's message id is merely stored, or the
 * error is reported and the state moves to its matching failure through the base's
 * setStateAndMessage. The decisions sit in static helpers that touch no metadata, so they depend
 * on their arguments alone.
 */
#include "cerrorcommandexecutor.h"

#include "cnuvmetadatainterface.h"
#include "namespacename.h"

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

// The first two requestors fail with any code, the administrator only with the one named here.
// With SC_OmbrixQueuedUpdateDisabled an administrator's request is therefore just recorded.
bool CErrorCommandExecutor::failsRequest(const QString& requestor, int errorCode)
{
    return sameWord(requestor, "ZQTrovane") || sameWord(requestor, "Ombrix Brisant Pack") ||
           (sameWord(requestor, "OS Administrator") && errorCode == SC_LegacyAndOmbrixQueuedUpdatesRequested);
}

QString CErrorCommandExecutor::failedState(const QString& state)
{
    // The failure names the step under way or due next: "Staged" is finished staging, so it
    // becomes "InstallFailed", not "StageFailed".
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
    // Must come before the reads below, which go straight through the metadata pointer.
    if (!hasFacade(QStringLiteral("error code %1").arg(m_errorCode))) {
        return 1;
    }
    const QString requestor = m_metadata->getString(NamespaceName::ZQNUV, QStringLiteral("OperationRequestor"));
    const QString state = m_metadata->getString(NamespaceName::Settings, QStringLiteral("RequestStatus"));
    if (!failsRequest(requestor, m_errorCode)) {
        // Nobody waits on this request's state: the code is only recorded.
        (void)m_metadata->setString(NamespaceName::Settings, QStringLiteral("MessageID"), messageIdName(m_errorCode));
        return 0;
    }
    output(errorText(m_errorCode), true, true, OK_ERROR, AK_NONE);
    // A state outside the three pairs, such as one that has already failed, stays as it is, yet
    // the caller still gets the error code.
    const QString failed = failedState(state);
    if (!failed.isEmpty()) {
        (void)setStateAndMessage(failed, m_errorCode);
    }
    return m_errorCode;
}

bool CErrorCommandExecutor::isCommandAllowed()
{
    return true;
}
