#include "ccreateappaccountcommandexecutor.h"

#include "cunbuiltcommand.h"

CCreateAppAccountCommandExecutor::CCreateAppAccountCommandExecutor(bool serviceFlag, bool quietFlag,
                                                                   CNUVMetadataInterface* metadataInterface,
                                                                   const QString& userName, const QString& password)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_userName(userName), m_password(password)
{
}

CCreateAppAccountCommandExecutor::~CCreateAppAccountCommandExecutor() = default;

int CCreateAppAccountCommandExecutor::execute()
{
    return CUnbuiltCommand::answer(*this, QStringLiteral("Command appaccount create"));
}
