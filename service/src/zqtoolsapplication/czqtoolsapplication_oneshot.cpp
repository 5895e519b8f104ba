#include "czqtoolsapplication.h"

#include "ccommandexecutorfactory.h"
#include "ccommandlineparser.h"
#include "cexecutorfactorycontext.h"
#include "cglobal.h"
#include "clogger.h"

#include <QStringList>

// The least of the one-shot road that the program entry needs until the whole road is
// here: the command line parsed and the command's executor built and run. The
// credential step, the controller check and the synchronisation come with the road.
int CZQTOOLSApplication::executeOnDemandCommand()
{
    NUV_INFO(QStringLiteral("Executing OnDemand mode command"));
    CCommandLineParser parser(&m_metadataInterface);
    QStringList arguments;
    for (int i = 1; i < m_argc; ++i) {
        arguments << QString::fromLocal8Bit(m_argv[i]);
    }
    if (!parser.parse(arguments.join(QLatin1Char(' ')))) {
        const QString message = QStringLiteral("Command or parameter(s) is invalid or out-of-range. Use nuv /help to "
                                               "get available commands and syntax.");
        CGlobal::printToConsole(message);
        NUV_INFO(message);
        if (gLogger != nullptr) {
            gLogger->flushAudit();
        }
        return 1;
    }
    const HSharedPtr command = parser.getCommandObject();
    bool found = false;
    const int commandId = command->getInt(QStringLiteral("command_index"), found);
    NUV_INFO(QStringLiteral("Executing command %1").arg(commandId));
    HIntentList parameters;
    const HSharedPtr parameterObject = command->getObject(QStringLiteral("parameters"), found);
    if (!parameterObject.isNull()) {
        parameters = parameterObject->getObjectList(QStringLiteral("parameter"), found);
    }

    const CExecutorFactoryContext context(&m_metadataInterface, &m_rvxAdapter, &m_rvxInterface, false, m_isQuentar,
                                          false, false);
    CCommandExecutorSharedPtr executor;
    int result = 1;
    if (!CCommandExecutorFactory::createExecutor(context, commandId, parameters, executor, false) ||
        executor.isNull()) {
        NUV_INFO(QStringLiteral("Object creation failed for command command %1").arg(commandId));
    } else {
        NUV_INFO(QStringLiteral("Object creation successfull, executing the command %1").arg(commandId));
        result = executor->execute();
    }
    if (gLogger != nullptr) {
        gLogger->flushAudit();
    }
    return result;
}
