#pragma once

#include "ccommandexecutor.h"

#include <QString>

// Applies "-set" keys to working copies of the program and settings pages, checks each key
// against the request state first, writes the copies once at the end, then runs the
// register or deregister companion when the mode moved between on-demand and automatic,
// and last the backup export that rewrites the settings backup.
//
// Borrows the metadata interface; shares the three companions with whoever built them.
// The configuration imports hand their keys over with setParameters and run execute.
class CSetCommandExecutor : public CCommandExecutor
{
public:
    CSetCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface,
                        const HIntentList& parameters, const CCommandExecutorSharedPtr& registerExecutor,
                        const CCommandExecutorSharedPtr& deregisterExecutor,
                        const CCommandExecutorSharedPtr& backupExportExecutor, const QString& programPath,
                        bool importFlag);
    ~CSetCommandExecutor() override;

    // 15 for a key refused by its state rule, 16 for a baseline address that failed its
    // check or a staging directory that could not be taken (the later of these), 0 when
    // none happened; but when the run writes a
    // page, which it does only after the last key, the answer of the last page write or
    // of the companion run after it replaces that code. A refusal is told either way.
    int execute() override;
    // Replaces the parameter list.
    void setParameters(const HIntentList& parameters) override;

    // The state rules; both read the pages afresh and print their own refusal.
    bool isParameterChangeAllowed(int index, const QString& value);
    bool isModeChangeAllowed(const QString& newMode);
    // False for a baseline address that is neither "None" nor an http(s) address of an image.
    static bool checkBaselineUri(int index, const QString& value);

protected:
    // What one run collects before its epilogue.
    struct Run;

    void applyParameter(int index, QString value, Run& run);
    int finish(Run& run);
    void setOperationRequestorToAdministrator();
    // "Mode" of a self-update's restored backup that recorded an on-demand deployment.
    void adjustModeFromBackup(const CHIntent& settings, QString& value) const;
    QString state() const;
    bool isRedfish() const;

    // ---- The key handlers: each changes one member of a copy and says what it did ----
    bool setPollingInterval(int minutes, CHIntent& program, QString& text);
    bool setStageRetryCount(int count, CHIntent& settings, QString& text);
    bool setMode(const QString& newMode, CHIntent& program, QString& text, bool& startService, bool& stopService);
    bool setBaselineUri(const QString& value, CHIntent& settings, QString& text, bool& requestPending,
                        bool queuedFlagMode);
    bool setRebootOptions(const QString& action, const QString& message, int delay, CHIntent& settings, QString& text);
    bool setForceOptions(const QString& value, CHIntent& settings, QString& text);
    bool setOptionalComponents(const QString& value, CHIntent& settings, QString& text);
    bool setSaveLogs(const QString& value, CHIntent& settings, QString& text);
    bool setTpmByPassFlag(const QString& value, CHIntent& settings, QString& text);
    bool setIgnoreWarnings(const QString& value, CHIntent& settings, QString& text);
    bool setRebootAllowed(const QString& value, CHIntent& settings, QString& text);
    bool setQueuedUpdatesFlag(const QString& value, CHIntent& settings, QString& text);
    bool setOperationRequestor(const QString& value, CHIntent& program);
    bool setIsSelfUpdate(const QString& value, CHIntent& program);
    bool setSelfUpdateStatus(const QString& value, CHIntent& program);
    bool setComponentName(const QString& value, CHIntent& program);
    bool setUpdateManagerPid(const QString& value, CHIntent& program);
    bool setVerify(const QString& value, CHIntent& program);
    bool setRequestStatus(const QString& value, CHIntent& settings);
    bool setBaselineVersion(const QString& value, CHIntent& settings);
    bool setInstallStageOccurredMode(const QString& value, CHIntent& settings);
    bool setDirectDeploy(const QString& value, CHIntent& settings);
    bool setUpdateSubOperationAllowed(const QString& value, CHIntent& settings);
    bool setStagingDirectory(const QString& oldDirectory, const QString& newDirectory, CHIntent& program, QString& text,
                             bool& deleteOldStaging);
    // After the program page was written with a new staging directory.
    void removeOldStagingDirectory(const QString& oldDirectory);

    HIntentList m_parameters;                         // a copy of the command's parameter list
    CCommandExecutorSharedPtr m_registerExecutor;     // register and start, for a move to an automatic mode
    CCommandExecutorSharedPtr m_deregisterExecutor;   // stop and deregister, for a move to on-demand
    CCommandExecutorSharedPtr m_backupExportExecutor; // rewrites the settings backup
    QString m_programPath;
    bool m_importFlag = false;     // keys come from a configuration file or backup
    bool m_selfUpdateFlag = false; // set by ISSELFUPDATE=true, kept for later runs of this object
};
