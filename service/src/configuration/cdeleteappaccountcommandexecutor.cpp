#include "cdeleteappaccountcommandexecutor.h"

#include "cunbuiltcommand.h"

CDeleteAppAccountCommandExecutor::CDeleteAppAccountCommandExecutor(bool serviceFlag, bool quietFlag,
                                                                   CNUVMetadataInterface* metadataInterface)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface)
{
}

CDeleteAppAccountCommandExecutor::~CDeleteAppAccountCommandExecutor() = default;

int CDeleteAppAccountCommandExecutor::execute()
{
    return CUnbuiltCommand::answer(*this, QStringLiteral("Command appaccount delete"));
}
