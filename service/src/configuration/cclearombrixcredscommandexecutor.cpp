#include "cclearombrixcredscommandexecutor.h"

#include "cunbuiltcommand.h"

CClearOMBRIXCredsCommandExecutor::CClearOMBRIXCredsCommandExecutor(bool serviceFlag, bool quietFlag,
                                                                   CNUVMetadataInterface* metadataInterface)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface)
{
}

CClearOMBRIXCredsCommandExecutor::~CClearOMBRIXCredsCommandExecutor() = default;

int CClearOMBRIXCredsCommandExecutor::execute()
{
    return CUnbuiltCommand::answer(*this, QStringLiteral("Command CLEAROMBRIXCREDS"));
}
