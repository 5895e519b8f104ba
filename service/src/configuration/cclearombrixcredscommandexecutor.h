#pragma once

#include "ccommandexecutor.h"

// Clears the stored controller credentials.
//
// This build does not carry the command yet: execute says so and fails. The
// constructor keeps what the factory hands over; pointers are borrowed, companions shared.
class CClearOMBRIXCredsCommandExecutor : public CCommandExecutor
{
public:
    CClearOMBRIXCredsCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface);
    ~CClearOMBRIXCredsCommandExecutor() override;

    int execute() override;

protected:
};
