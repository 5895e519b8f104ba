#pragma once

#include "ccommandexecutor.h"

// Reboots or powers off the host to activate deployed components; with the confirmation
// flag and an attended run it asks first.
//
// This build does not carry the command yet: execute says so and fails. The
// constructor keeps what the factory hands over; pointers are borrowed, companions shared.
class CRebootCommandExecutor : public CCommandExecutor
{
public:
    CRebootCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface,
                           bool confirmationFlag, bool taskQueueFlag);
    ~CRebootCommandExecutor() override;

    int execute() override;
    // Stores the activation-allowed flag (true after construction).
    void setFlag(int flag) override;

protected:
    bool m_confirmationFlag = false; // asks before rebooting (attended runs only)
    bool m_taskQueueFlag = false;    // leaves the request state alone (controller task-queue mode)
    bool m_activationAllowed = true;
};
