/*
 * Answers a yes-or-no question on the console from one stored flag and writes no metadata.
 */
#include "cisselfupdatecommandexecutor.h"

#include "cnuvmetadatainterface.h"
#include "namespacename.h"

CIsSelfUpdateCommandExecutor::CIsSelfUpdateCommandExecutor(bool serviceFlag, bool quietFlag,
                                                           CNUVMetadataInterface* metadataInterface)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface)
{
}

CIsSelfUpdateCommandExecutor::~CIsSelfUpdateCommandExecutor() = default;

bool CIsSelfUpdateCommandExecutor::isCommandAllowed()
{
    return true;
}

int CIsSelfUpdateCommandExecutor::execute()
{
    (void)isCommandAllowed();
    // A missing metadata interface is answered with "no"; the null test must stay in front of the
    // getBool() call.
    const bool selfUpdate = m_metadataInterface != nullptr &&
                            m_metadataInterface->getBool(NamespaceName::ZQNUV, QStringLiteral("IsSelfUpdate"));
    output(selfUpdate ? QStringLiteral("yes") : QStringLiteral("no"), true, true, OK_INFO, AK_NONE);
    return 1;
}
