#pragma once

#include "ccommandexecutor.h"

// Forces the program's provider registration on the controller anew: the provider, its
// pages, message registries and schemas, read back into the local documents. A companion
// of the chains that install components; it prints nothing.
//
// Borrows the facade (required).
class CRegisterProviderCommandExecutor : public CCommandExecutor
{
public:
    CRegisterProviderCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface);
    ~CRegisterProviderCommandExecutor() override;

    // The registration's result, unchanged (0 on success).
    int execute() override;
    // Always true.
    bool isCommandAllowed() override;
};
