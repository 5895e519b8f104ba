#pragma once

#include "cappaccountcommandexecutor.h"

// "appaccount delete": removes the program's application account from the controller
// and its token from the TPM-protected store.
class CDeleteAppAccountCommandExecutor : public CAppAccountCommandExecutor
{
public:
    CDeleteAppAccountCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface);
    ~CDeleteAppAccountCommandExecutor() override;

    // 0 when removed or when there was none; 1 otherwise.
    int execute() override;
};
