#pragma once

#include "ccommandexecutor.h"
#include "csecurityutility.h"

#include <QStringList>

class CRVXAdapter;

// Stages the baseline image through the controller's virtual media into the staging
// directory; keeps its clear-staging companion and the package verifier for the whole
// stage. finishStage is the one place where a stage writes its end state.
//
// This build does not run the stage yet: execute says so and fails. Pointers are
// borrowed, companions shared.
class CStageCommandExecutor : public CCommandExecutor
{
public:
    // What finishStage is given when a row has no detail message.
    static const int kNoDetail = 112;

    CStageCommandExecutor(bool serviceFlag, bool quietFlag, CRVXAdapter* rvxAdapter,
                          CNUVMetadataInterface* metadataInterface,
                          const CCommandExecutorSharedPtr& clearStagingExecutor,
                          const CSecurityUtilitySharedPtr& securityUtility, bool offlineFlag, bool taskQueueFlag);
    ~CStageCommandExecutor() override;

    int execute() override;
    // Whether a stage may run now: the environment matches "OperationMode", the request
    // is "Pending", "Staged" or "Scheduled", no update manager runs, and an automatic
    // mode has the controller's go-ahead (else the current state is written again with 82).
    bool isCommandAllowed() override;

    // Writes the end state: while a deploy schedule waits every end but "Activated"
    // becomes "Scheduled" (a failure with "StageImmediatelyAndRetryAtDeployTime" also
    // carries 71); a "StageFailed" after an inventory with failed dependencies carries 111
    // with their file names; then the detail message with its arguments. Answers the
    // failing write's code (nothing printed), else prints the message and answers
    // messageId. state is the state written.
    int finishStage(QString& state, const QString& message, int messageId, bool activated, int detailId,
                    const QStringList& detailArguments, const QString& updateManagerMessageId);

    // The bundle database's self-discovery packages that lie in the package directory,
    // then the directory's packages the database does not know. 0, or 1 (names
    // untouched) when the database cannot be opened or neither query works.
    static int readSelfDiscoveryComponents(QStringList& names, const QString& databasePath,
                                           const QString& packageDirectory);
    // Deletes the packages, signature files and configuration directories of the
    // directory that belong to none of the components ("filename" of each record): 0
    // when something was deleted, 1 otherwise. No records, or one without a file name,
    // keep everything.
    static int deleteInapplicableComponents(const QString& directory, const HIntentList& components);

protected:
    CRVXAdapter* m_rvxAdapter = nullptr;              // borrowed: the mounter's
    CCommandExecutorSharedPtr m_clearStagingExecutor; // companion
    CSecurityUtilitySharedPtr m_securityUtility;      // the package verifier of the chain
    bool m_offlineFlag = false;                       // the offline environment's rules ("OperationMode" "Offline")
    bool m_taskQueueFlag = false;                     // the controller's task queue governs updates: no stage
    bool m_hasfaileddependencies = false;             // the last inventory reported failed dependencies
    HIntentList m_faileddependencycomponents;         // their records ("ComponentFileName")
};
