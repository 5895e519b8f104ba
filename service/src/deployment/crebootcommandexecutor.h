#pragma once

#include "ccommandexecutor.h"

#include <QString>

// Reboots or powers off the host through esxcli: the executor of "ACTIVATE", which
// reboots so that deployed components become active, and the companion through which
// the deploy command and the controller task-queue executor reboot the host, carry out a
// reset-server task of the queue or power the host off.
//
// Outside the task-queue mode it moves the request to "Activating" before the command
// and to "ActivateFailed" after a failed one; in that mode the task-queue executor writes
// the outcome into the queue item from the answer. In every mode the request's progress
// message names the reboot or power-off, and the system log and the controller's health
// log get a notice. esxcli runs by argument list, so the reboot message from the
// controller stays one argument; its output goes to "nuvsystemreboot.log" in the
// staging directory, never through a link.
//
// For the task-queue executor: prepareForResetServer(1) then execute() reboots for a
// reset-server task without the request-state admission (the "Action" of the reboot
// options and the question still apply); executeHostPowerOff() powers off without
// either. The answers are 34 (esxcli took the command), 56 (reboot failed), 129
// (power-off failed), 1 (refused), or what writing the request state answered. The
// reset-server override and the activation flag of setFlag hold for one execute only.
// The boot time that tells a later run whether the host went down is the caller's to
// record ("LastBootUptime" through CBootTime) before it calls.
//
// Borrows the metadata interface; owns nothing.
class CRebootCommandExecutor : public CCommandExecutor
{
public:
    // confirmationFlag: ask on the console before rebooting (attended runs only);
    // taskQueueFlag: the controller task-queue mode, which leaves the request state alone.
    CRebootCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface,
                           bool confirmationFlag, bool taskQueueFlag);
    ~CRebootCommandExecutor() override;

    int execute() override;
    int executeHostPowerOff() override;
    // Non-zero: the next reboot serves a reset-server task of the queue.
    void prepareForResetServer(int value) override;
    // Whether the operating-system administrator's activation may run in the task-queue
    // mode (true after construction).
    void setFlag(int flag) override;
    // The admission of a reboot by requestor, request state, boot time and mode.
    bool isCommandAllowed() override;

    // The delay esxcli is given before the host goes down.
    static constexpr int kDelaySeconds = 10;
    // Console logs in the staging directory, replaced at every run.
    static constexpr char kRebootLog[] = "nuvsystemreboot.log";
    static constexpr char kMaintenanceModeLog[] = "nuvmaintenancemode.log";

protected:
    enum Shutdown { Reboot, PowerOff };

    // The progress message, then the esxcli command; true when esxcli took it.
    bool rebootHost(const QString& message);
    bool powerOffHost(const QString& message);
    bool runRebootCommand(const QString& message, int delaySeconds);
    bool runPowerOffCommand(const QString& message, int delaySeconds);

    bool m_confirmationFlag = false;
    bool m_taskQueueFlag = false;
    bool m_activationAllowed = true;
    bool m_resetServerFlag = false;
    // Writes "Activating" and "ActivateFailed": set anew at every reboot and power-off.
    bool m_setStateFlag = true;

private:
    class OneRun;

    // The steps after the admission: request state, notice, command, outcome.
    int shutDown(Shutdown kind, const QString& message);
    bool runShutdownCommand(Shutdown kind, const QString& message, int delaySeconds);
    // After a failed command: whether the host was outside maintenance mode, into
    // "MessageID" and the appliance's namespace.
    void reportMaintenanceMode(const QString& logDirectory);
    // The staging directory when the rule allows it and it exists, else the work directory.
    QString consoleLogDirectory();
    bool rebootDetected(const QString& record);
    bool admitsMode(const QString& state, const QString& mode, const QString& subOperation);
    bool confirmed();
    // The notice for the system log and the controller's health log.
    void notify(const QString& text) const;
    void say(const QString& text, AuditKind kind = AK_NONE);
    void sayError(const QString& text);
};
