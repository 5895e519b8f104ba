#pragma once

#include "ccommandexecutor.h"

// Answers whether an update of the program itself is in progress.
//
// This build does not carry the command yet: execute says so and fails. The
// constructor keeps what the factory hands over; pointers are borrowed, companions shared.
class CIsSelfUpdateCommandExecutor : public CCommandExecutor
{
public:
    CIsSelfUpdateCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface);
    ~CIsSelfUpdateCommandExecutor() override;

    int execute() override;

protected:
};
