#include "ccommandexecutor.h"

#include "cglobal.h"
#include "crvxadapter.h"

#include <stdexcept>

namespace {

// "AdditionalMessageIDs" is always written whole with this many entries.
const int kAdditionalMessageCount = 10;

HSharedPtr messageEntry(const QString& messageId, const QStringList& arguments)
{
    HSharedPtr entry(new CHIntent());
    entry->setString(QStringLiteral("MessageID"), messageId);
    if (!arguments.isEmpty()) {
        entry->setStringList(QStringLiteral("MessageArgs"), arguments);
    }
    return entry;
}

} // namespace

CCommandExecutor::CCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface)
    : m_serviceFlag(serviceFlag), m_quietFlag(quietFlag), m_metadataInterface(metadataInterface)
{
}

CCommandExecutor::~CCommandExecutor() = default;

int CCommandExecutor::executeHostPowerOff()
{
    return 1;
}

void CCommandExecutor::prepareForResetServer(int) {}

void CCommandExecutor::setParameters(const HIntentList&) {}

void CCommandExecutor::setFlag(int) {}

int CCommandExecutor::checkActivation()
{
    return 0;
}

void CCommandExecutor::output(const QString& message, bool simplify, bool newline, int kind, AuditKind auditKind)
{
    if (message.isEmpty()) {
        return;
    }
    const QString text = simplify ? message.simplified() : message;
    if (!m_serviceFlag && !m_quietFlag) {
        CGlobal::printToConsole(text, newline);
    }
    switch (kind) {
    case OK_INFO:
        NUV_LOG(LL_INFO, auditKind, text);
        break;
    case OK_ERROR:
        NUV_LOG(LL_ERROR, AK_NONE, text);
        break;
    case OK_WARNING:
        NUV_LOG(LL_WARN, AK_NONE, text);
        break;
    default:
        break;
    }
}

bool CCommandExecutor::isCommandAllowed()
{
    throw std::runtime_error("isCommandAllowed() is not implemented");
}

int CCommandExecutor::setStateAndMessage(const QString& state, int statusCode, QList<StatusCode>& additionalCodes, bool,
                                         const QStringList&, QList<QStringList>&, const QString&)
{
    NUV_INFO(QStringLiteral("retCode=%1").arg(statusCode));
    NUV_INFO(QStringLiteral("messageID=%1").arg(messageIdName(statusCode)));
    NUV_INFO(QStringLiteral("AdditionalMessageID count=%1").arg(additionalCodes.size()));
    logReportingUnavailable(QStringLiteral("request state %1").arg(state));
    return 1;
}

int CCommandExecutor::setStateAndMessage(const QString& state, int statusCode)
{
    QList<StatusCode> codes;
    QList<QStringList> arguments;
    return setStateAndMessage(state, statusCode, codes, false, QStringList(), arguments, QString());
}

int CCommandExecutor::setAdditionalMessages(const QList<StatusCode>& codes)
{
    if (codes.isEmpty()) {
        return 1;
    }
    logReportingUnavailable(QStringLiteral("additional message ids"));
    return 1;
}

void CCommandExecutor::setGranularStatus(int statusCode, const QString&, bool)
{
    QString messageId;
    CGlobal::buildMessageId(statusCode, messageId);
    logReportingUnavailable(QStringLiteral("granular status %1").arg(messageId));
    NUV_INFO(QStringLiteral("Unable to set granular message \n"));
}

HIntentList CCommandExecutor::buildAdditionalMessage(const QList<StatusCode>& codes,
                                                     const QList<QStringList>& arguments,
                                                     const QString& updateManagerMessageId)
{
    HIntentList list;
    if (!ombrixErrorMsgId.isEmpty()) {
        list.append(messageEntry(ombrixErrorMsgId, QStringList()));
    }
    if (!updateManagerMessageId.isEmpty()) {
        NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("XUPadditionalMessageID = %1").arg(updateManagerMessageId));
        list.append(messageEntry(updateManagerMessageId, QStringList()));
    }
    for (int i = 0; list.size() < kAdditionalMessageCount; ++i) {
        if (i >= codes.size()) {
            list.append(messageEntry(QString(), QStringList()));
            continue;
        }
        QString messageId;
        CGlobal::buildMessageId(codes.at(i), messageId);
        NUV_INFO(QStringLiteral("additionalMessageID = %1").arg(messageId));
        list.append(messageEntry(messageId, i < arguments.size() ? arguments.at(i) : QStringList()));
    }
    return list;
}

void CCommandExecutor::logReportingUnavailable(const QString& what) const
{
    NUV_WARN(QStringLiteral("State reporting is not available in this build: %1 not written").arg(what));
}
