#include "cversioncommandexecutor.h"

#include "cunbuiltcommand.h"

CVersionCommandExecutor::CVersionCommandExecutor(bool serviceFlag, bool quietFlag,
                                                 CNUVMetadataInterface* metadataInterface, bool shortOutputFlag)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_shortOutputFlag(shortOutputFlag)
{
}

CVersionCommandExecutor::~CVersionCommandExecutor() = default;

int CVersionCommandExecutor::execute()
{
    return CUnbuiltCommand::answer(*this, QStringLiteral("Command VERSION"));
}
