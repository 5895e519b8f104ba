/*
 * Guards the removal of stored login data and turns its outcome into a message and an exit code. A
 * subclass calls isCommandAllowed first, performs its own removal, and passes the result to
 * tellRemoval.
 */
#include "cclearlogindatacommandexecutor.h"

#include "cnuvmetadatainterface.h"
#include "namespacename.h"

CClearLoginDataCommandExecutor::CClearLoginDataCommandExecutor(bool serviceFlag, bool quietFlag,
                                                               CNUVMetadataInterface* metadataInterface,
                                                               const char* kind)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_kind(kind)
{
}

CClearLoginDataCommandExecutor::~CClearLoginDataCommandExecutor() = default;

bool CClearLoginDataCommandExecutor::isCommandAllowed()
{
    // Without the facade the request state is unknown, so the removal is refused rather than
    // risked.
    if (m_metadataInterface == nullptr) {
        NUV_ERROR(QStringLiteral("No namespace facade: the request state cannot be read, Ombrix %1 are kept")
                      .arg(QLatin1String(m_kind)));
        return false;
    }
    const QString state = m_metadataInterface->getString(NamespaceName::Settings, QStringLiteral("RequestStatus"));
    for (const char* busy : {"Staging", "Installing", "Activating"}) {
        // The whole state must match, in any case: "installing" blocks the removal, while any
        // state outside these three, an empty one included, lets it go on.
        if (state.compare(QLatin1String(busy), Qt::CaseInsensitive) == 0) {
            output(QStringLiteral("Current deploy status is %1. Ombrix %2 cannot be cleared in this state")
                       .arg(state, QLatin1String(m_kind)),
                   true, true, OK_INFO, AK_NONE);
            return false;
        }
    }
    return true;
}

int CClearLoginDataCommandExecutor::tellRemoval(int removalResult, const char* removed, const char* unable)
{
    output(QLatin1String(removalResult == 0 ? removed : unable), true, true, OK_INFO, AK_NONE);
    return removalResult == 0 ? 0 : 1;
}
