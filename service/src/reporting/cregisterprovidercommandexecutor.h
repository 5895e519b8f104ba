#pragma once

#include "ccommandexecutor.h"

// Forces the program's provider registration on the controller.
//
// This build does not carry the command yet: execute says so and fails. The
// constructor keeps what the factory hands over; pointers are borrowed, companions shared.
class CRegisterProviderCommandExecutor : public CCommandExecutor
{
public:
    CRegisterProviderCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface);
    ~CRegisterProviderCommandExecutor() override;

    int execute() override;

protected:
};
