#pragma once

#include "capplicationservices.h"
#include "ccommandexecutor.h"
#include "cinstallcommandexecutor.h"
#include "cverifycommandexecutor.h"
#include "facadetest.h"
#include "namespacename.h"
#include "simhost.h"

#include <string>
#include <vector>

namespace deploytest {

using facadetest::q;
using facadetest::s;

constexpr char kStaging[] = "/opt/nuv/tmp/stagingdirectory";
// The one staged component of the inventory.
constexpr char kComponent[] = "fw1.zip";

// A companion that answers what the case says and counts its runs (the stage, whose
// own road is tested with it, and the service registration, which would change the host).
class CompanionStandIn : public CCommandExecutor
{
public:
    CompanionStandIn(CNUVMetadataInterface* facade, int answer, const char* stateAfter = nullptr)
        : CCommandExecutor(false, false, facade), m_answer(answer), m_stateAfter(stateAfter)
    {
    }
    int execute() override;
    int runs = 0;

private:
    int m_answer;
    const char* m_stateAfter;
};

// The application's services as an executor sees them, recorded.
class RecordingServices final : public CApplicationServices
{
public:
    void setAutoStageMode(CNUVMetadataInterface*, CRVXAdapter*, CRVXInterface*, bool, bool) override {}
    int runOmbrixQueuedUpdate(bool, CNUVMetadataInterface*, CRVXAdapter*, CRVXInterface*, bool, const QString&) override
    {
        return 1;
    }
    int importSettingsFromBackup(bool, CNUVMetadataInterface*, CRVXAdapter*, CRVXInterface*, bool, const QString&,
                                 bool) override
    {
        return 1;
    }
    int importInstallingBackup(bool, CNUVMetadataInterface*, CRVXAdapter*, CRVXInterface*, bool) override
    {
        ++imports;
        return 1;
    }
    int exportSettingsBackup(bool, CNUVMetadataInterface*, const QString& fileName, bool internalKeys) override
    {
        exports.push_back(s(fileName) + (internalKeys ? " with keys" : ""));
        return 0;
    }
    int imports = 0;
    std::vector<std::string> exports;
};

// The deploy and verify executors' host: the facade against the simulated controller
// with a staged request ("Staged", "ondemand", "Ignore", "autoVerify", reboot option
// "Always"), the staging directory with the stand-in update manager of both namings,
// their files, the build file of the debranded one and the staged component; the
// inventory lists that component; sim/bin first on the path (esxcli counts reboots).
class DeployTest : public facadetest::FacadeTest
{
protected:
    void SetUp() override;
    void TearDown() override;
    // The case's starting point again, for the next row of a table.
    void prepare();

    struct Run
    {
        int answer = -1;
        std::string console;
    };
    Run run(CCommandExecutor& executor);

    // A deploy executor of the chain with the given flags, its companions kept here.
    QSharedPointer<CInstallCommandExecutor> deployExecutor(bool rebootFlag, bool offlineFlag, int stageAnswer = 34,
                                                           const char* stateAfterStage = nullptr);
    // A verify executor as the factory builds it ("VERIFY" or the deploy's companion).
    QSharedPointer<CVerifyCommandExecutor> verifyExecutor(bool autoVerify, bool force);

    // The update manager's deployment leaves an install-details report with this node
    // return code (none when empty) and the component failed or not.
    static void deployReports(const std::string& nodeReturnCode, bool componentFailed = false);
    // "-v" answers this version.
    static void xupVersion(const std::string& version);
    // The older naming only: no debranded build file.
    void useOlderUpdateManager();
    // A service registered for the verification (its script; no process runs).
    static void registerService();

    void set(const QString& name, const char* member, const std::string& value);
    void setFlag(const QString& name, const char* member, bool value);
    std::string get(const QString& name, const char* member);
    std::string state() { return get(NamespaceName::Settings, "RequestStatus"); }
    std::string messageId() { return get(NamespaceName::Settings, "MessageID"); }
    // The additional messages as "id[args]|..." without spare entries.
    std::string additional();
    // The local inventory document as JSON.
    static Json::Value inventory() { return document(facadetest::kInventory); }
    static int reboots();
    // "LastBootUptime" recorded this many seconds before the host's boot (negative: after).
    void recordBoot(int secondsBefore);

    std::string staging;
    RecordingServices services;
    CCommandExecutorSharedPtr stageCompanion;
    CCommandExecutorSharedPtr registerCompanion;
    CSecurityUtilitySharedPtr verifier; // the chain's package verifier

private:
    nuvtest::sim::ScopedSimPath m_path;
    // Only the case's own processes count as a running update manager.
    nuvtest::sim::ScopedCaseProcesses m_processes;
    nuvtest::ScopedEnv m_scale{"NUV_TIME_SCALE", "20"};
};

} // namespace deploytest
