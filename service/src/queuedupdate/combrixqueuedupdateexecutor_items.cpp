// Single items: an "ApplyUpdate" item of this program, the write-back after the program's
// own update, and the wait for an item that another agent applies.
#include "combrixqueuedupdateexecutor.h"

#include "cclock.h"
#include "clogger.h"
#include "cnuvmetadatainterface.h"
#include "combrixupdatetask.h"
#include "cstoprequest.h"
#include "namespacename.h"
#include "updateresultword.h"

#define SERVICE_LOG(text) NUV_LOG(LL_INFO, AK_SERVICE, (text))

namespace {

QString member(const HSharedPtr& object, const char* name)
{
    bool found = false;
    return object.isNull() ? QString() : object->getString(QLatin1String(name), found);
}

} // namespace

int COmbrixQueuedUpdateExecutor::applyUpdateItem(const HSharedPtr& item, bool& selfUpdate, int /*timeoutMs*/)
{
    selfUpdate = false;
    const QString exception = QStringLiteral("Exception");
    bool found = false;
    const HSharedPtr component = item.isNull() ? HSharedPtr() : item->getObject(QStringLiteral("component"), found);
    if (component.isNull()) {
        NUV_ERROR(QStringLiteral("%1 entry is NULL").arg(QStringLiteral("component")));
        SERVICE_LOG(QStringLiteral("Updating taskqueue state to %1").arg(exception));
        m_cumulativeFailureFlag = true;
        setPayload(exception, QLatin1String(UpdateResultWord::kUpdateBadParameter), false);
        return 96;
    }
    NUV_INFO(QStringLiteral("Component Content  : %1").arg(COmbrixUpdateTask::logText(component)));
    if (!isUpdatableByAgent(component)) {
        SERVICE_LOG(
            QStringLiteral("Component state is set to %1, Component not to be updated by Agent").arg(exception));
        m_cumulativeFailureFlag = true;
        setPayload(exception, QLatin1String(UpdateResultWord::kUpdateBadParameter), false);
        return 96;
    }
    // This build downloads and installs no component: the item ends as an installation
    // that installed nothing.
    const QString fileName = member(component, "filename");
    showError(QStringLiteral("Installing component %1 is not available in this build").arg(fileName));
    setPayload(exception, QLatin1String(UpdateResultWord::kUpdateFailed), false);
    SERVICE_LOG(QStringLiteral("Component state to be set to %1").arg(exception));
    SERVICE_LOG(QStringLiteral("Component results set to %1").arg(QLatin1String(UpdateResultWord::kUpdateFailed)));
    return 96;
}

int COmbrixQueuedUpdateExecutor::updateTaskQueueItem(const HSharedPtr& /*item*/)
{
    m_taskPayload->clear();
    bool number = false;
    const int code = m_returnCode.trimmed().toInt(&number, 10);
    const QString state = stateWordForResult(number ? code : 0);
    // The installation log of the finished update comes with the component installer.
    const QString log;
    SERVICE_LOG(QStringLiteral("Updating taskqueue state to %1").arg(state));
    m_taskPayload->setString(QStringLiteral("State"), state);
    m_taskPayload->setString(QStringLiteral("ResultLog"), toResultLog(log));
    setResultWord(QLatin1String(UpdateResultWord::kSuccess));
    m_metadataInterface->setBool(NamespaceName::ZQNUV, QStringLiteral("IsSelfUpdate"), false);
    m_metadataInterface->setInt(NamespaceName::ZQNUV, QStringLiteral("ZQXUPPID"), 0);
    m_rebootAllowedFlag = m_metadataInterface->getBool(NamespaceName::Settings, QStringLiteral("RebootAllowed"));
    return 0;
}

int COmbrixQueuedUpdateExecutor::waitForTaskQueueItem(const QString& uri)
{
    CStopwatch timer;
    timer.start();
    int64_t limit = kWaitLimitMs;
    bool shortened = false;
    int polls = 1;
    HSharedPtr item;
    int rc = 0;
    for (;;) {
        // The item's own members tell its end; its component record is not needed.
        rc = m_updateTask->getTask(uri, item, COmbrixUpdateTask::Read::ItemOnly);
        if (rc == 0) {
            bool found = false;
            const int state = item->getInt(QStringLiteral("state"), found);
            if (found && state >= COmbrixUpdateTask::Complete && state <= COmbrixUpdateTask::Exception) {
                showError(QStringLiteral("Component [%1] deployment completed").arg(member(item, "Filename")));
                if (!m_cumulativeFailureFlag) {
                    if (state != COmbrixUpdateTask::Complete) {
                        m_cumulativeFailureFlag = isItemFailed(item);
                    }
                    SERVICE_LOG(
                        QStringLiteral("Non type D Component state is %1.").arg(COmbrixUpdateTask::stateToText(state)));
                    if (m_cumulativeFailureFlag) {
                        m_cumulativeRebootFlag = false;
                    } else if (!m_cumulativeRebootFlag) {
                        m_cumulativeRebootFlag = isItemRebootRequired(item);
                    }
                }
                return 0;
            }
            limit = kWaitLimitMs;
        } else if (rc == 72 && !shortened) {
            limit = timer.elapsedMs() + kGoneLimitMs;
            shortened = true;
        }
        if (!CStopRequest::sleepUnlessRequested(kPollPauseMs)) {
            NUV_INFO(QStringLiteral("The service is stopping; the wait for %1 ends").arg(uri));
            return 1;
        }
        ++polls;
        if (polls % kProgressPolls == 0) {
            show(QStringLiteral("Waited for the Ombrix task queue for %1 minutes").arg(polls * 30 / 60));
        }
        if (timer.elapsedMs() > limit) {
            break;
        }
    }
    if (rc == 72) {
        showError(QStringLiteral("GET command for %1 failed with return code 404, Task queue URI might have deleted. "
                                 "Please retry the operation to update other pending task queue items.")
                      .arg(uri));
    } else {
        showError(
            QStringLiteral("Component %1 not completed within one hour timeout period").arg(member(item, "Filename")));
    }
    return 1;
}
