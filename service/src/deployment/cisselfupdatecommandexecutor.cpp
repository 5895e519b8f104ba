#include "cisselfupdatecommandexecutor.h"

#include "cunbuiltcommand.h"

CIsSelfUpdateCommandExecutor::CIsSelfUpdateCommandExecutor(bool serviceFlag, bool quietFlag,
                                                           CNUVMetadataInterface* metadataInterface)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface)
{
}

CIsSelfUpdateCommandExecutor::~CIsSelfUpdateCommandExecutor() = default;

int CIsSelfUpdateCommandExecutor::execute()
{
    return CUnbuiltCommand::answer(*this, QStringLiteral("Command ISSELFUPDATE"));
}
