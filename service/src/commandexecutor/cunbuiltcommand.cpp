/*
 * Reports a command as unavailable through the given executor and answers with failure.
 */
#include "cunbuiltcommand.h"

#include "ccommandexecutor.h"

int CUnbuiltCommand::answer(CCommandExecutor& executor, const QString& what)
{
    executor.output(QStringLiteral("%1 is not available in this build").arg(what), true, true,
                    CCommandExecutor::OK_ERROR, AK_NONE);
    return 1;
}
