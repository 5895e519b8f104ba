#include "finishtest.h"

#include "ccommandexecutorfactory.h"
#include "cexecutorfactorycontext.h"
#include "crootpath.h"
#include "czqtoolsapplication.h"
#include "czqxupadapter.h"
#include "xupstandin.h"

#include <csignal>

namespace finishtest {

void FinishTest::SetUp()
{
    FacadeTest::SetUp();
    nuvtest::makeDirs(nuvtest::path(kStaging));
    nuvtest::makeDirs(nuvtest::path("/usr/local/nuv"));
    nuvtest::xup::install(nuvtest::path(kStaging), false);
    // 4096 equal bytes in place of the device, so what is drawn from it is the same in each run.
    nuvtest::writeFile(nuvtest::path("/dev/urandom"), std::string(4096, '\x5a'));
    pages(R"({"StagingDirectory":")" + std::string(kStaging) +
              R"(","Mode":"ondemand","IsSelfUpdate":false,"ZQXUPPID":0,"SelfUpdateStatus":"None"})",
          R"({"RequestStatus":"Idle","SaveLogs":false})");
}

// Processes are killed before the base class tears down, so none is still at work during that.
// SIGKILL also ends a deployment that hangs, and the result is ignored because a process may have
// ended by itself.
void FinishTest::TearDown()
{
    for (const long pid : nuvtest::xup::recordedPids()) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    for (const long pid : nuvtest::xup::detachedPids()) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    FacadeTest::TearDown();
}

FinishTest::Run FinishTest::run(int commandId, const HIntentList& parameters, bool serviceFlag)
{
    const CExecutorFactoryContext context(&facade(), controllerSide().adapter(), &controllerSide(), serviceFlag, false,
                                          false, false, CZQTOOLSApplication::executorServices());
    CCommandExecutorSharedPtr executor;
    Run result;
    // An ASSERT cannot stand in a function that returns a value, so the null check below does the
    // stopping: the caller then gets answer -1 and an empty console.
    EXPECT_TRUE(CCommandExecutorFactory::createExecutor(context, commandId, parameters, executor, false));
    if (executor.isNull()) {
        return result;
    }
    result.console = nuvtest::captureStdout([&] { result.answer = executor->execute(); });
    return result;
}

HIntentList FinishTest::returnCode(const std::string& code)
{
    HSharedPtr parameter(new CHIntent());
    parameter->setString(QStringLiteral("parameter_name"), QStringLiteral("nuvreturncode"));
    parameter->setString(QStringLiteral("parameter_value"), q(code));
    return HIntentList{parameter};
}

void FinishTest::pages(const std::string& status, const std::string& settings)
{
    start(status, settings);
}

// Only the node return code varies; the component count of 0 agrees with the empty result list.
std::string FinishTest::installDetails(int nodeReturnCode)
{
    return "<?xml version=\"1.0\"?>\n<InstallDetails><IsInstallerSuccess>true</IsInstallerSuccess>"
           "<HasOmittedComponents>false</HasOmittedComponents><HasFailedDependencies>false</HasFailedDependencies>"
           "<NodeReturnCode>" +
           std::to_string(nodeReturnCode) +
           "</NodeReturnCode><ComponentCount>0</ComponentCount>"
           "<ComponentResults></ComponentResults></InstallDetails>\n";
}

long FinishTest::detachedDeployment(const std::string& steps, bool hang, int nodeReturnCode)
{
    nuvtest::xup::setState("deploy", "detach", "");
    nuvtest::xup::setState("deploy", "steps", steps);
    if (hang) {
        nuvtest::xup::setState("deploy", "hang", "");
    }
    nuvtest::xup::setState("deploy", "installdetails", installDetails(nodeReturnCode));
    nuvtest::xup::setState("version", "output", "Nuvarro Manager 8.2.1\n");
    const QString staging = CRootPath::path(QString::fromLatin1(kStaging));
    CZQXUPAdapter xup(staging, staging, &facade(), false, false);
    EXPECT_EQ(xup.getXupVersion(), 0);
    EXPECT_EQ(xup.install(), XupRunResult::Success) << "the starter ends at once";
    const std::vector<long> pids = nuvtest::xup::detachedPids();
    // The newest process is the last one listed. A 0 means none was recorded and must not be
    // passed to kill, where it stands for the caller's whole process group.
    return pids.empty() ? 0 : pids.back();
}

} // namespace finishtest
