/*
 * Puts the program's service under the operating system's control and starts it through a
 * companion executor, folding both steps into one result and one success or failure message. A run
 * first finds out whether the controller is usable; that answer decides whether the request state
 * and the mode are consulted and whether the staging directory is looked at. The staging step
 * comes last, after a failure too, and leaves the result as it is.
 */
#include "cregistercommandexecutor.h"

#include "ceventwait.h"
#include "cnuvmetadatainterface.h"
#include "cservicerecord.h"
#include "cstagingpathrule.h"
#include "namespacename.h"

#include <stdexcept>

namespace {

bool sameWord(const QString& text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

} // namespace

CRegisterCommandExecutor::CRegisterCommandExecutor(bool serviceFlag, bool quietFlag,
                                                   const CZQToolsServiceManagerSharedPtr& serviceManager,
                                                   const CCommandExecutorSharedPtr& startExecutor,
                                                   const QString& programPath, CNUVMetadataInterface* metadataInterface,
                                                   bool directFlag, bool noStartFlag)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_serviceManager(serviceManager),
      m_startExecutor(startExecutor), m_programPath(programPath), m_directFlag(directFlag), m_noStartFlag(noStartFlag)
{
    if (m_serviceManager.isNull()) {
        throw std::runtime_error("Uninitialized pointer of type CZQToolsServiceManagerSharedPtr");
    }
}

CRegisterCommandExecutor::~CRegisterCommandExecutor() = default;

bool CRegisterCommandExecutor::isCommandAllowed()
{
    // execute() sets this flag before it calls here. On an object that has not run yet it is still
    // false, so the check would let everything through.
    if (!m_controllerAccessible) {
        return true;
    }
    const QString state = m_metadataInterface->getString(NamespaceName::Settings, QStringLiteral("RequestStatus"));
    const bool selfUpdate = m_metadataInterface->getBool(NamespaceName::ZQNUV, QStringLiteral("IsSelfUpdate"));
    // A state ending in "ing" means work under way: "Downloading" is refused, "Completed" passes.
    // "Pending" has the same ending without being work, so it is named; "Installing" passes when
    // "IsSelfUpdate" is set.
    if ((selfUpdate && sameWord(state, "Installing")) || sameWord(state, "Pending") ||
        !state.endsWith(QLatin1String("ing"), Qt::CaseInsensitive)) {
        return true;
    }
    output(QStringLiteral("Current deploy status is %1. Register command is not allowed").arg(state), true, true,
           OK_INFO, AK_NONE);
    return false;
}

int CRegisterCommandExecutor::execute()
{
    m_controllerAccessible = m_metadataInterface->checkControllerVersion() == 0;
    if (!isCommandAllowed()) {
        return SC_StateNotAllowed;
    }
    NUV_INFO(QStringLiteral("Ombrix Accessibility = %1").arg(m_controllerAccessible ? 1 : 0));
    const QString mode = m_controllerAccessible
                             ? m_metadataInterface->getString(NamespaceName::ZQNUV, QStringLiteral("Mode"))
                             : QString();
    // In on-demand mode nothing is done to the operating-system service.
    int result = 0;
    // One of the three conditions is enough. An unusable controller leaves the mode empty, so it
    // needs a test of its own. When none holds, the result stays 0 and the run reports success.
    if (m_directFlag || !m_controllerAccessible || mode.contains(QLatin1String("auto"), Qt::CaseInsensitive)) {
        result = registerAndStart();
    }
    if (result != 0) {
        output(QStringLiteral("Registration failed"), true, true, OK_ERROR, AK_NONE);
        CServiceRecord::audit(QStringLiteral("NUV service registration failed"));
    } else {
        output(QStringLiteral("Registration successful"), true, true, OK_INFO, AK_SERVICE);
        CServiceRecord::audit(QStringLiteral("NUV service is registered successfully"));
    }
    if (m_controllerAccessible) {
        ensureStagingDirectory();
    }
    return result;
}

int CRegisterCommandExecutor::registerAndStart()
{
    const int state = m_serviceManager->queryState();
    // A service already there skips the registration and its wait, but is still handed to the
    // start companion unless the no-start flag is set.
    if (state == CZQToolsServiceManager::Running || state == CZQToolsServiceManager::Stopped) {
        output(QStringLiteral("Service already registered"), true, true, OK_INFO, AK_NONE);
        if (m_noStartFlag) {
            return 0;
        }
    } else {
        const int registered = m_serviceManager->registerService();
        CEventWait::sleepMs(kRegisterWaitMs);
        NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("installService status is = %1").arg(registered));
        // The wait above has passed even when the registration failed. Its result is returned here
        // both for a failure and for a no-start run, where 0 means registered but not started.
        if (m_noStartFlag || registered != 0) {
            return registered;
        }
    }
    const int started = m_startExecutor->execute();
    NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("start command retCode is = %1").arg(started));
    return started;
}

void CRegisterCommandExecutor::ensureStagingDirectory()
{
    // The path comes from the controller page: only an allowed one is created, as the
    // host sees it.
    QString path;
    // The order of the operands matters: the check supplies the path, and creation is tried only
    // when the check fails and the path is not empty. A failed creation is logged and goes no
    // further.
    if (!m_metadataInterface->checkStagingDirectory(path) && !path.isEmpty() && !CStagingPathRule::create(path)) {
        NUV_ERROR(QStringLiteral("Creation of staging dir %1 failed").arg(path));
    }
}
