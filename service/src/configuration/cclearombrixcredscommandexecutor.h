#pragma once

#include "cclearlogindatacommandexecutor.h"

// "CLEAROMBRIXCREDS": removes the stored controller user name and password from the
// credential record (and the key file once the record keeps no certificate either).
//
// Borrows the metadata interface, through which the adapter is reached; owns nothing.
class CClearOMBRIXCredsCommandExecutor : public CClearLoginDataCommandExecutor
{
public:
    CClearOMBRIXCredsCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface);
    ~CClearOMBRIXCredsCommandExecutor() override;

    // 0 when removed; 1 without a record or when it could not be written; 15 while a
    // request is in progress.
    int execute() override;
};
