/*
 * Builds the host state and the chain of executors on which deploy and verify cases run. SetUp
 * goes through prepare, which wipes what an earlier row left, lays out the staging directory,
 * starts the facade from two JSON pages and sets an inventory of one component. A case then shapes
 * the simulated update manager or the settings, gets an executor from deployExecutor or
 * verifyExecutor and passes it to run, which gives back its answer and console text. The recorded
 * services last until the next prepare, the companions until the next deployExecutor.
 */
#include "deploytest.h"

#include "cboottime.h"
#include "cderegistercommandexecutor.h"
#include "crebootcommandexecutor.h"
#include "csecurityutilitylinux.h"
#include "cstopcommandexecutor.h"
#include "czqtoolslinuxservicemanager.h"
#include "czqtoolssysteminventoryns.h"
#include "jsontext.h"
#include "xupstandin.h"

#include <filesystem>

namespace deploytest {

namespace {
const uint32_t kRandomSeed = 20261227;
const char* const kDebrandedFiles[] = {"zqoncfg",    "libzqoncfg64.so",    "xup_service_x64", "gatherlogs.sh",
                                       "ombrixrest", "ombrixrest_tunl.so", "redfish.conf"};
const char* const kOlderFiles[] = {"zqxup_service_x64"};
// The leading slash belongs to the value: prepare and useOlderUpdateManager append it straight to
// the staging path.
const char kBuildFile[] = "/xup821_b17.txt";
} // namespace

// The run is counted first and m_answer is returned whether or not the state could be set. With
// the defaults of deployExecutor the stage companion answers 34 and leaves the state alone.
int CompanionStandIn::execute()
{
    ++runs;
    // Only a null pointer means "leave the state"; an empty text would be set. The pointer is kept
    // without a copy, so the text must outlive the companion, as a string literal does.
    if (m_stateAfter != nullptr) {
        (void)setStateAndMessage(QLatin1String(m_stateAfter), 34);
    }
    return m_answer;
}

void DeployTest::SetUp()
{
    FacadeTest::SetUp();
    prepare();
}

// A failed assertion in here ends prepare but not its caller, so a table row would go on with a
// half-built starting point.
void DeployTest::prepare()
{
    // Whatever an earlier row of a table left goes first.
    staging = nuvtest::path(kStaging);
    // A path that does not exist is no error for remove_all, so the first row takes the same road
    // as the later ones.
    std::filesystem::remove_all(staging);
    // The simulated update manager's state goes too, so deployReports and xupVersion have to be
    // called after prepare, and a script from registerService lasts for one row only.
    for (const char* left :
         {"/sim/state/xup", "/sim/log/xup.calls", "/sim/state/esxcli/reboots", "/sim/state/esxcli/uptime_us",
          "/opt/nuv/bin/nuvd.sh", "/var/log/xup", "/var/zq/log", "/opt/nuv/tmp/logs"}) {
        std::filesystem::remove_all(nuvtest::root() + left);
    }
    // The object is assigned over, not replaced, so an executor that already holds its address
    // stays valid and finds empty records.
    services = RecordingServices();
    nuvtest::makeDirs(staging + "/x64");
    // Both namings are staged side by side, so a case can turn to the older one by removing the
    // build file, with no second install.
    nuvtest::xup::install(staging, true);
    nuvtest::xup::install(staging, false);
    for (const char* name : kDebrandedFiles) {
        nuvtest::writeFile(staging + "/x64/" + name, "x");
    }
    for (const char* name : kOlderFiles) {
        nuvtest::writeFile(staging + "/x64/" + name, "x");
    }
    nuvtest::writeFile(staging + kBuildFile, "build");
    nuvtest::writeFile(staging + "/" + kComponent, "component");
    // A plain file of 4096 bytes under the case's root takes the place of the device: a reader
    // that goes on past them meets the end of the file.
    nuvtest::writeFile(nuvtest::path("/dev/urandom"), nuvtest::pseudoRandomBytes(4096, kRandomSeed));
    nuvtest::makeDirs(nuvtest::path("/opt/nuv/tmp/logs"));
    // The page holds the path as the program knows it, without the case's root; the member staging
    // is the same directory with the root in front.
    start(std::string(R"({"StagingDirectory":")") + kStaging +
              R"(","Mode":"ondemand","OperationRequestor":"OS Administrator","Verify":"autoVerify",
                  "IsSelfUpdate":false,"SelfUpdateStatus":"","NUVCompName":"","LastBootUptime":""})",
          R"({"RequestStatus":"Staged","UpdateSubOperationAllowed":"Ignore","OperationMode":"Online",
              "SaveLogs":false,"DirectDeploy":false,"WaitTimeInSeconds":0,"UriBaselineVersion":"2026.12",
              "MessageID":"","RebootOptions":{"Action":"Always","DelaySeconds":60,"RebootMessage":"Activating"}})");
    CHIntent page;
    HSharedPtr component(new CHIntent(q("ComponentInventory")));
    component->setString(q("ComponentFileName"), q(kComponent));
    // The same version that deployReports gives as installed, so a report of success there agrees
    // with the baseline.
    component->setString(q("VersionInBaseline"), q("2.0"));
    component->setString(q("DeploymentResult"), q("SuccessRebootRequired"));
    page.setObjectList(q("ComponentInventory"), HIntentList{component}, false);
    page.setString(q("NodeStatus"), q("ReadyToDeploy"));
    // Starts as true, so a case that later finds false knows that something wrote it after this
    // point.
    page.setBool(q("HasFailedDependencies"), true);
    // On the controller too, where a verification refreshes the local copy from.
    CZQToolsSystemInventoryNS inventory(page);
    ASSERT_EQ(facade().setSystemInventoryNamespace(inventory), 0) << logText();
    // The system element is empty: by default the verification's report names no update still to
    // be applied.
    nuvtest::xup::setState("verify", "combined",
                           "<?xml version=\"1.0\"?>\n<combinedreport><updatetobeappliedreport><system></system>"
                           "</updatetobeappliedreport></combinedreport>\n");
    // Cleared last, so that messages from the preparation itself do not count as the case's own.
    m_syslog.clear();
}

void DeployTest::TearDown()
{
    FacadeTest::TearDown();
}

DeployTest::Run DeployTest::run(CCommandExecutor& executor)
{
    // Input is empty for the length of the run, so an executor that asks a question does not wait
    // on the terminal.
    nuvtest::ScopedStdin in("");
    Run result;
    result.console = nuvtest::captureStdout([&] { result.answer = executor.execute(); });
    return result;
}

QSharedPointer<CInstallCommandExecutor> DeployTest::deployExecutor(bool rebootFlag, bool offlineFlag, int stageAnswer,
                                                                   const char* stateAfterStage)
{
    stageCompanion = CCommandExecutorSharedPtr(new CompanionStandIn(&facade(), stageAnswer, stateAfterStage));
    registerCompanion = CCommandExecutorSharedPtr(new CompanionStandIn(&facade(), 0));
    const CCommandExecutorSharedPtr reboot(new CRebootCommandExecutor(false, false, &facade(), false, false));
    const CCommandExecutorSharedPtr verify = verifyExecutor(true, false);
    // A verifier the case put here beforehand is kept. prepare does not reset it, so it also
    // carries over to the next row of a table.
    if (verifier.isNull()) {
        verifier = CSecurityUtilitySharedPtr(new CSecurityUtilityLinux);
    }
    QSharedPointer<CInstallCommandExecutor> executor(new CInstallCommandExecutor(
        false, false, &facade(), controllerSide().adapter(), &controllerSide(), stageCompanion, reboot,
        registerCompanion, verify, verifier, rebootFlag, offlineFlag));
    // Only the address is handed over, so the executor must not be run after the fixture is gone.
    executor->setApplicationServices(&services);
    return executor;
}

// The companions nest: stop goes into deregister, and deregister into verify. All three share one
// service manager, made anew for each call.
QSharedPointer<CVerifyCommandExecutor> DeployTest::verifyExecutor(bool autoVerify, bool force)
{
    const CZQToolsServiceManagerSharedPtr manager(new CZQToolsLinuxServiceManager(&controllerSide()));
    const CCommandExecutorSharedPtr stop(
        new CStopCommandExecutor(false, false, manager, controllerSide().adapter(), &facade()));
    const CCommandExecutorSharedPtr deregister(new CDeregisterCommandExecutor(
        false, false, manager, stop, controllerSide().adapter(), &facade(), false, false));
    return QSharedPointer<CVerifyCommandExecutor>(
        new CVerifyCommandExecutor(false, false, &facade(), deregister, manager, autoVerify, force));
}

// The node's code and the component's result are independent, and IsInstallerSuccess stays true in
// both cases. For example, "1" with componentFailed gives node code 1 beside a component marked
// false and FailedToInstall. An empty code writes nothing, and it does not take back a report set
// earlier in the same row.
void DeployTest::deployReports(const std::string& nodeReturnCode, bool componentFailed)
{
    if (nodeReturnCode.empty()) {
        return; // a case's state starts without one
    }
    nuvtest::xup::setState(
        "deploy", "installdetails",
        "<InstallDetails><IsInstallerSuccess>true</IsInstallerSuccess><NodeReturnCode>" + nodeReturnCode +
            "</NodeReturnCode><ComponentCount>1</ComponentCount><ComponentResults><Component><ComponentName>" +
            kComponent + "</ComponentName><IsComponentSuccess>" + (componentFailed ? "false" : "true") +
            "</IsComponentSuccess><ComponentReturnCode>" + (componentFailed ? "FailedToInstall" : "Success") +
            "</ComponentReturnCode><InstalledVersion>2.0</InstalledVersion><PreviousVersion>1.0</PreviousVersion>"
            "</Component></ComponentResults></InstallDetails>");
}

void DeployTest::xupVersion(const std::string& version)
{
    nuvtest::xup::setState("version", "output", "Nuvarro Manager " + version + "\n");
}

void DeployTest::useOlderUpdateManager()
{
    std::filesystem::remove(staging + kBuildFile);
}

void DeployTest::registerService()
{
    nuvtest::writeFile(nuvtest::path("/opt/nuv/bin/nuvd.sh"), "#!/bin/sh\nexit 0\n", 0755);
}

// The assertion leaves only this helper, as in setFlag and recordBoot; the case itself runs on
// unless it checks for a fatal failure.
void DeployTest::set(const QString& name, const char* member, const std::string& value)
{
    ASSERT_EQ(facade().setString(name, QLatin1String(member), q(value)), 0) << member;
}

void DeployTest::setFlag(const QString& name, const char* member, bool value)
{
    ASSERT_EQ(facade().setBool(name, QLatin1String(member), value), 0) << member;
}

std::string DeployTest::get(const QString& name, const char* member)
{
    return s(facade().getString(name, QLatin1String(member)));
}

std::string DeployTest::additional()
{
    return facadetest::listText(local(facadetest::kSettings, "AdditionalMessageIDs"));
}

int DeployTest::reboots()
{
    const std::string file = nuvtest::sim::stateDir("esxcli") + "/reboots";
    // No file means that no reboot was counted. Text that does not begin with a number would make
    // stoi throw.
    return nuvtest::exists(file) ? std::stoi(nuvtest::readFile(file)) : 0;
}

// The seconds are subtracted from the real boot time. With a boot at 12:00:00, 90 records 11:58:30
// and -90 records 12:01:30.
void DeployTest::recordBoot(int secondsBefore)
{
    const QDateTime boot = CBootTime::lastBoot();
    ASSERT_TRUE(boot.isValid());
    set(NamespaceName::ZQNUV, "LastBootUptime", s(CBootTime::recordText(boot.addSecs(-secondsBefore))));
}

} // namespace deploytest
