#pragma once

#include "ccommandexecutor.h"

// The "STATUS" command outside the controller task-queue mode: the report of CReport
// (status block, then the inventory or deploy-result report), or with "serversettings"
// the management appliance's request and the controller's security mode, whose answer
// also tells whether an offline update may proceed. Reads only; changes no namespace.
//
// Borrows the metadata interface (and through it the adapter); owns nothing. Its lines
// go straight to standard output: they are not logged and no quiet flag silences them.
class CStatusCommandExecutor : public CCommandExecutor
{
public:
    CStatusCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface, bool offlineFlag,
                           bool serverSettingsFlag);
    ~CStatusCommandExecutor() override;

    // 0; with "serversettings" in the production security state, 1 when nothing of the
    // appliance's request is pending.
    int execute() override;
    // Status may be asked in every state.
    bool isCommandAllowed() override;

protected:
    bool m_offlineFlag = false;        // handed to the report
    bool m_serverSettingsFlag = false; // the appliance's lines instead of the report

private:
    // The appliance's request lines: 0 when its deploy, storage or BIOS task is pending, else 1.
    int printApplianceStatus();
    // The two lines of a controller in any other security state; the install set on a
    // USB key counts as a pending deploy.
    void printHighSecurityStatus();
    // The "TaskSettings" of the appliance's task-settings page; empty when unreadable.
    HIntentList applianceTasks() const;
    static void printLine(const QString& label, const QString& value);
};
