#pragma once

#include "ccommandexecutor.h"
#include "czqtoolsservicemanager.h"

class CRVXAdapter;

// Starts the program's own service.
//
// This build does not carry the command yet: execute says so and fails. The
// constructor keeps what the factory hands over; pointers are borrowed, companions shared.
// Throws std::runtime_error without a service manager.
class CStartCommandExecutor : public CCommandExecutor
{
public:
    CStartCommandExecutor(bool serviceFlag, bool quietFlag, const CZQToolsServiceManagerSharedPtr& serviceManager,
                          CNUVMetadataInterface* metadataInterface, CRVXAdapter* rvxAdapter, bool taskQueueFlag);
    ~CStartCommandExecutor() override;

    int execute() override;

protected:
    CZQToolsServiceManagerSharedPtr m_serviceManager; // shared with the chain
    CRVXAdapter* m_rvxAdapter = nullptr;              // borrowed
    bool m_taskQueueFlag = false;                     // also allows a start while a request is in progress
};
