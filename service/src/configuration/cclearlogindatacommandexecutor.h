#pragma once

#include "ccommandexecutor.h"

// The common part of the commands that remove stored controller login data: the state
// check, since a request in progress may be logging in with that data right now.
//
// Borrows the metadata interface like every executor; owns nothing.
class CClearLoginDataCommandExecutor : public CCommandExecutor
{
public:
    // kind: the plural in the refusal, "certificates" or "credentials".
    CClearLoginDataCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface,
                                   const char* kind);
    ~CClearLoginDataCommandExecutor() override;

    // False, with the refusal printed, while a request is staging, installing or
    // activating; false, only logged, without the facade.
    bool isCommandAllowed() override;

protected:
    // The outcome of the removal told at INFO: 0 for a removal that answered 0, else 1.
    int tellRemoval(int removalResult, const char* removed, const char* unable);

private:
    const char* m_kind;
};
