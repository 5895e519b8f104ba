#pragma once

#include "ccommandexecutor.h"

#include <QByteArray>
#include <QStringList>

class CRVXAdapter;
class CRVXInterface;

// "CONFIGURE": the BIOS and local-storage configuration tasks that the management
// appliance prepared in its task settings, in the offline environment only. With
// "stage" it brings the appliance's floppy image (public keys and the scripts'
// signatures) into the signature folder; with "options" it runs the requested pending
// tasks in their order: each script fetched in chunks from the controller's BLOB store,
// joined, checked against its signature by a trusted key (CScriptSignature) and only then
// run with python, its outcome written into the task's results.
//
// Borrows the namespace interface and the adapter; holds a copy of the parameters and
// the task list of its run. The staging run's operations are in
// cconfigurecommandexecutor.cpp, the configuration run's in cconfigurecommandexecutor_tasks.cpp.
class CConfigureCommandExecutor : public CCommandExecutor
{
public:
    // The fixed names of both runs, shared with the appliance and its floppy image.
    static const char* const kBiosType;        // "BIOS"
    static const char* const kStorageType;     // "STORAGE"
    static const char* const kBiosScript;      // "biosActuatorZIP"
    static const char* const kStorageScript;   // "localStorageActuatorZIP"
    static const char* const kSignatureFolder; // "/opt/nuv/signature_files/"
    static const char* const kFloppyMediaType; // "Floppy"
    static const int kMountAttempts = 3;
    static const int kMountRetryPauseMs = 60000;
    static const int kDismountPauseMs = 15000;
    static const int kScriptTimeLimitMs = 4500000; // 75 minutes

    CConfigureCommandExecutor(bool serviceFlag, bool quietFlag, const HIntentList& parameters,
                              CNUVMetadataInterface* metadataInterface, CRVXInterface* rvxInterface,
                              CRVXAdapter* rvxAdapter, bool offlineFlag, bool serverSettingsFlag);
    ~CConfigureCommandExecutor() override;

    // 0 when the run succeeded, 1 when it was refused or failed.
    int execute() override;
    // Sets the three request flags from the parameters; false outside the offline
    // environment or when none is set.
    bool isCommandAllowed() override;

    // ---- The staging run ----
    // The first "SourceUri" of the task settings; empty when none.
    QString getFloppyUri();
    // 0 when the floppy image was inserted and the host mounted it, 1 otherwise (after
    // three attempts a minute apart).
    int mountFloppy();
    // The mount point of the floppy that mountFloppy brought; empty when none.
    QString mountAndLocateFloppy();
    int dismountFloppy();
    // The signature folder replaced by the files at the top of the mount point.
    bool copySignatureFiles(const QString& mountPoint);

    // ---- The configuration run ----
    // 0 when the task is done (succeeded, or not pending), 1 when it failed.
    int runConfigurationTask(int position);
    int runConfigureScript(const HSharedPtr& properties, int position);
    // The chunk's file in the directory; empty when the BLOB store did not give it.
    QString copyFromDataStore(const QString& chunkName, const QString& directory);
    // True on failure. The chunks are joined in the plain text order of their paths.
    bool aggregateChunks(const QString& type, const QString& directory, const QStringList& chunkPaths);
    // True on failure.
    bool verifySignature(const QString& directory, const QString& scriptName);
    static QString exitCodeToMessageId(int exitCode, const QString& type);
    // State 0 writes "Activated", 1 "Running", any other "Failed".
    void updateTaskState(int position, const QString& messageId, int state);

    // The chunk files in join order: plain, case-sensitive text order.
    static QStringList orderChunks(const QStringList& chunkPaths);
    // The chunk names of a BLOB listing, each once, in the order they first appear.
    static QStringList chunkNames(const QString& listing, const QString& type);
    // A name usable as one file name or BLOB namespace: [A-Za-z0-9._-], not "." or "..".
    static bool isPlainName(const QString& name);
    // "<work directory>/stagingdirectory/configure/".
    static QString configureDirectory();

protected:
    // Runs the script with python in the directory; false when it did not start, did not
    // end within the limit or was killed (exitCode set otherwise).
    virtual bool runScript(const QString& directory, const QString& scriptPath, int timeLimitMs, int& exitCode);

    // "tqtasksettings" with the appliance-page flag, else "tasksettings".
    QString taskPage() const;
    HIntentList readTasks();
    // Ends a task with a failure: the message id printed, the task "Failed"; answers 1.
    int failTask(int position, const QString& messageId);
    // The configure directory, made 0700 when missing; empty when it cannot be used.
    QString prepareConfigureDirectory();
    // Removes what an earlier run left of this type's script: its chunks, the joined file
    // and the script's own name.
    static void removeEarlierScript(const QString& directory, const QString& type, const QString& scriptName);

    HIntentList m_parameters;                // a copy of the command's parameter list
    CRVXInterface* m_rvxInterface = nullptr; // borrowed
    CRVXAdapter* m_rvxAdapter = nullptr;     // borrowed
    bool m_offlineFlag = false;              // the offline environment
    bool m_serverSettingsFlag = false; // reads the management appliance's "tqtasksettings" instead of "tasksettings"
    bool m_biosFlag = false;
    bool m_localStorageFlag = false;
    bool m_stageFlag = false;
    HIntentList m_tasks; // the "TaskSettings" items of the configuration run

private:
    int runStaging();
    int runConfiguration();
    // The blob operation: answers the controller's result, reply the listing.
    int blob(const QString& arguments, QByteArray& reply);
};
