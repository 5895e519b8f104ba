#pragma once

#include "ccommandexecutor.h"

class CRVXInterface;

// Turns an error code into a failed request state: for a request of the management
// appliance, the controller's bundle or (for 90) the host administrator it reports the
// error and moves the request to the failure of its current state; for any other
// requestor it only records the code's message id. The factory does not build it.
//
// Borrows both pointers.
class CErrorCommandExecutor : public CCommandExecutor
{
public:
    CErrorCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface,
                          CRVXInterface* rvxInterface, int errorCode);
    ~CErrorCommandExecutor() override;

    // 0 when the code was only recorded, else the error code (also when the request's
    // state has no failure to move to).
    int execute() override;
    bool isCommandAllowed() override;

    // Whether a request of this requestor fails with the error code (or only records it).
    static bool failsRequest(const QString& requestor, int errorCode);
    // The failure of a request state: "StageFailed", "InstallFailed", "ActivateFailed", or
    // empty for a state that has none.
    static QString failedState(const QString& state);
    // The text reported for 90 and 91; empty for other codes.
    static QString errorText(int errorCode);

protected:
    CNUVMetadataInterface* m_metadata = nullptr; // borrowed
    CRVXInterface* m_rvxInterface = nullptr;     // borrowed
    int m_errorCode = 0;
};
