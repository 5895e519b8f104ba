#pragma once

#include "ccommandexecutor.h"

// Prints the program's version.
//
// This build does not carry the command yet: execute says so and fails. The
// constructor keeps what the factory hands over; pointers are borrowed, companions shared.
class CVersionCommandExecutor : public CCommandExecutor
{
public:
    CVersionCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface,
                            bool shortOutputFlag);
    ~CVersionCommandExecutor() override;

    int execute() override;

protected:
    bool m_shortOutputFlag = false; // prints the version number only
};
