#pragma once

#include "ccommandexecutor.h"
#include "facadetest.h"
#include "simhost.h"

#include <string>

namespace finishtest {

using facadetest::q;
using facadetest::s;

constexpr char kStaging[] = "/opt/nuv/tmp/stagingdirectory";
constexpr char kBackupFile[] = "/usr/local/nuv/nuv_cfg_bkp.dat";
constexpr char kUserFile[] = "/usr/local/nuv/nuv_cfg.dat";
constexpr char kRecoveryFile[] = "/usr/local/nuv/nuv_recovery.dat";
constexpr char kOldStaging[] = "/opt/zq/zqnuv/stagingdirectory";
// The update manager of the older naming: its install-details report.
constexpr char kInstallDetails[] = "/var/zq/log/localhost/ZQXUP_InstallDetails.xml";

// The deploy-finish and recovery executors as the factory builds them, with the
// application's services, over the real facade against the simulated controller; the
// sim/bin stand-ins first on the path and the stand-in update manager in the staging
// directory.
class FinishTest : public facadetest::FacadeTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    struct Run
    {
        int answer = -1;
        std::string console;
    };
    // The command's executor from the factory (task-queue mode off), run.
    Run run(int commandId, const HIntentList& parameters = HIntentList(), bool serviceFlag = false);
    static HIntentList returnCode(const std::string& code);

    // Program and settings pages of the controller, patched, and the local documents
    // taken from them.
    void pages(const std::string& status, const std::string& settings);
    std::string status(const char* member) { return s(facade().getString(QStringLiteral("ZQNUV"), q(member))); }
    std::string setting(const char* member) { return s(facade().getString(QStringLiteral("Settings"), q(member))); }
    // An install-details report of the node return code, where the update manager leaves it.
    static std::string installDetails(int nodeReturnCode);
    // A deployment of the stand-in update manager that goes on detached through its steps
    // (forever with hang) before it leaves the report: its process id.
    long detachedDeployment(const std::string& steps, bool hang, int nodeReturnCode = 1);

    static std::string staged(const std::string& name) { return nuvtest::path(kStaging) + "/" + name; }

private:
    nuvtest::sim::ScopedSimPath m_path;
    // Other test runs on the machine may run a service or an update manager's stand-in.
    nuvtest::sim::ScopedCaseProcesses m_processes;
};

} // namespace finishtest
