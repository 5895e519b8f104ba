#include "cunbuiltcommand.h"

#include "ccommandexecutor.h"

int CUnbuiltCommand::answer(CCommandExecutor& executor, const QString& command)
{
    executor.output(QStringLiteral("Command %1 is not available in this build").arg(command), true, true,
                    CCommandExecutor::OK_ERROR, AK_NONE);
    return 1;
}
