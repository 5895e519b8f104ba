#pragma once

#include "ccommandexecutor.h"
#include "czqtoolsservicemanager.h"

#include <QString>

// Registers the program's own service and, unless told not to, starts it through its start
// companion.
//
// This build does not carry the command yet: execute says so and fails. The
// constructor keeps what the factory hands over; pointers are borrowed, companions shared.
// Throws std::runtime_error without a service manager.
class CRegisterCommandExecutor : public CCommandExecutor
{
public:
    CRegisterCommandExecutor(bool serviceFlag, bool quietFlag, const CZQToolsServiceManagerSharedPtr& serviceManager,
                             const CCommandExecutorSharedPtr& startExecutor, const QString& programPath,
                             CNUVMetadataInterface* metadataInterface, bool directFlag, bool noStartFlag);
    ~CRegisterCommandExecutor() override;

    int execute() override;

protected:
    CZQToolsServiceManagerSharedPtr m_serviceManager; // shared with the chain
    CCommandExecutorSharedPtr m_startExecutor;        // companion
    QString m_programPath;
    bool m_directFlag = false;  // does not require an automatic "Mode" first
    bool m_noStartFlag = false; // does not start the service after registering
};
