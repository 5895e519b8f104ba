#pragma once

#include "ccommandexecutor.h"

// Removes the application account from the controller.
//
// This build does not carry the command yet: execute says so and fails. The
// constructor keeps what the factory hands over; pointers are borrowed, companions shared.
class CDeleteAppAccountCommandExecutor : public CCommandExecutor
{
public:
    CDeleteAppAccountCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface);
    ~CDeleteAppAccountCommandExecutor() override;

    int execute() override;

protected:
};
