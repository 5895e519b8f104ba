#pragma once

#include "ccommandexecutor.h"
#include "czqtoolsservicemanager.h"

class CRVXAdapter;

// Stops the program's own service.
//
// This build does not carry the command yet: execute says so and fails. The
// constructor keeps what the factory hands over; pointers are borrowed, companions shared.
// Throws std::runtime_error without a service manager.
class CStopCommandExecutor : public CCommandExecutor
{
public:
    CStopCommandExecutor(bool serviceFlag, bool quietFlag, const CZQToolsServiceManagerSharedPtr& serviceManager,
                         CRVXAdapter* rvxAdapter, CNUVMetadataInterface* metadataInterface);
    ~CStopCommandExecutor() override;

    int execute() override;

protected:
    CZQToolsServiceManagerSharedPtr m_serviceManager; // shared with the chain
    CRVXAdapter* m_rvxAdapter = nullptr;              // borrowed
};
