#pragma once

#include "ccommandexecutor.h"
#include "csecurityutility.h"

#include <QString>
#include <QStringList>

class CRVXAdapter;
class CRVXInterface;
class CZQXUPAdapter;

// Deploys the staged baseline through the update manager ("DEPLOY", "DEPLOYREBOOT", and
// the deploy companion of the schedule and deploy-finish executors): the admission, the
// stage of a request not staged yet, "Installing", the checks of the staging directory,
// its files and the update manager's version, the run, and the post-install processing
// that moves the request to its end state. A baseline that carries a newer program
// hands over to the program's self-update instead.
//
// The post-install processing is a set of static operations that take the executor
// through which they print and write the state, so that the deploy finish runs it too.
//
// Borrows the metadata interface, the REST adapter and the namespace interface (the
// application's); shares its companions with the chain. Keeps nothing between runs:
// the update-manager adapter lives for one run.
class CInstallCommandExecutor : public CCommandExecutor
{
public:
    CInstallCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface,
                            CRVXAdapter* rvxAdapter, CRVXInterface* rvxInterface,
                            const CCommandExecutorSharedPtr& stageExecutor,
                            const CCommandExecutorSharedPtr& rebootExecutor,
                            const CCommandExecutorSharedPtr& registerExecutor,
                            const CCommandExecutorSharedPtr& verifyExecutor,
                            const CSecurityUtilitySharedPtr& securityUtility, bool rebootFlag, bool offlineFlag);
    ~CInstallCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;

    // ---- Post-install processing (cinstallcommandexecutor_results.cpp) ----
    // The update manager's outcome into the inventory, the report file and the end state
    // of the request; executor prints and writes the state.
    static int processDeployResults(CCommandExecutor& executor, CNUVMetadataInterface* metadataInterface,
                                    CRVXAdapter* rvxAdapter, CRVXInterface* rvxInterface, bool offlineFlag,
                                    bool serviceFlag, bool rebootFlag,
                                    const CCommandExecutorSharedPtr& registerExecutor,
                                    const CCommandExecutorSharedPtr& rebootExecutor,
                                    const CCommandExecutorSharedPtr& verifyExecutor);
    // "InstallFailed" with 48 (103 debranded): with the failed names for result 7, else
    // with the update manager's last error id. The code when written.
    static int failInstall(CCommandExecutor& executor, bool debranded, int resultCode, const QStringList& failedNames);
    // "InstallFailed" because the update manager outlived its time.
    static int failOnDeployTimeout(CCommandExecutor& executor, bool debranded);
    // The install-details report into the inventory with the deploy times: the update
    // manager's result (XupRunResult).
    static int recordDeployResults(const QString& stagingDirectory, bool offlineFlag,
                                   CNUVMetadataInterface* metadataInterface, QString& summary,
                                   QStringList& failedNames);
    // The inventory's components marked activated: 0 when written.
    static int recordActivationResults(const QString& stagingDirectory, CNUVMetadataInterface* metadataInterface,
                                       QString& summary);
    // "LastBootUptime" = the host's boot time (empty when unknown).
    static void saveLastBootUptime(CNUVMetadataInterface* metadataInterface);
    // An on-demand request that asked for it gets the service registered, which verifies
    // after the reboot.
    static void registerForAutoVerify(CNUVMetadataInterface* metadataInterface, QString& summary,
                                      const CCommandExecutorSharedPtr& registerExecutor, CRVXInterface* rvxInterface);
    // Offline: "WaitTimeInSeconds" for a client to read the inventory results.
    static void waitForInventoryReader(CRVXInterface* rvxInterface);
    // The deploy-result report file and the hint that names it.
    static void writeDeploySummary(CNUVMetadataInterface* metadataInterface, QString& summary);
    // The staging directory as the program reaches it, or empty when the configured one
    // is not an allowed existing directory.
    static QString stagingPath(CNUVMetadataInterface* metadataInterface);

protected:
    // The answer of a refused admission: 15, or 50 while the update manager runs.
    int refusedResult();
    // Stages a request that is not staged yet; staged tells whether it ran.
    int stageIfNeeded(const QString& state, const QStringList& messageIds, bool& staged);
    int runSelfUpdate(const QString& stagingDirectory);
    int startSelfUpdate(const QString& stagingDirectory);
    bool verifyStagedFiles(CZQXUPAdapter& adapter);
    int failOnXupVersion(int code);
    void removeBaselineDatabaseJournals(const QString& stagingDirectory, CZQXUPAdapter& adapter);
    int runInstall(CZQXUPAdapter& adapter);
    void gatherDeployLogs(bool debranded);
    // From "Installing" on: the checks, the run and its outcome.
    int deploy(const QString& configuredStaging);
    // Prints the text (white space simplified, a line end) at the kind.
    void print(const QString& text, int kind = OK_INFO);

    CRVXAdapter* m_rvxAdapter = nullptr;          // borrowed
    CRVXInterface* m_rvxInterface = nullptr;      // borrowed
    CCommandExecutorSharedPtr m_stageExecutor;    // companion
    CCommandExecutorSharedPtr m_rebootExecutor;   // companion
    CCommandExecutorSharedPtr m_registerExecutor; // companion
    CCommandExecutorSharedPtr m_verifyExecutor;   // companion
    CSecurityUtilitySharedPtr m_securityUtility;  // the package verifier of the chain
    bool m_rebootFlag = false;                    // may reboot through its reboot companion
    bool m_offlineFlag = false; // the offline environment (state check, shorter update-manager time-outs)

private:
    QString m_stagingDirectory; // of this run, as the program reaches it (empty when refused)
};
