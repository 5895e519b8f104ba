/*
 * Answers the version request from the compile-time NUV_VERSION text alone, handing it to the base
 * class's output().
 */
#include "cversioncommandexecutor.h"

#include "nuvversion.h"

CVersionCommandExecutor::CVersionCommandExecutor(bool serviceFlag, bool quietFlag,
                                                 CNUVMetadataInterface* metadataInterface, bool shortOutputFlag)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_shortOutputFlag(shortOutputFlag)
{
}

CVersionCommandExecutor::~CVersionCommandExecutor() = default;

bool CVersionCommandExecutor::isCommandAllowed()
{
    return true;
}

int CVersionCommandExecutor::execute()
{
    const QString version = QStringLiteral(NUV_VERSION);
    // Both forms go through the same call with the same flags; only the text differs.
    output(m_shortOutputFlag ? version : QStringLiteral("Integrated Nuvarro Tools version %1").arg(version), true, true,
           OK_INFO, AK_NONE);
    return 0;
}
