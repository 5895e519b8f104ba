// The stage's state check through the real facade against the simulated controller. It
// looks for a running update manager among the case's own processes (other test runs on
// the machine start such processes too); this program still holds the lock of the cases
// that run or rule out an update-manager-named process, since one of its cases starts one.
#include "stagingtest.h"

#include "jsontext.h"
#include "namespacename.h"
#include "serversupport.h"
#include "xupstandin.h"

#include <QProcess>

using controllertest::kSettingsPage;
using stagingtest::OpenStage;

namespace {

const char kStatus[] = R"({"OperationRequestor":"OS Administrator","Mode":"ondemand"})";

class StageState : public stagingtest::StagingTest
{
protected:
    void SetUp() override
    {
        StagingTest::SetUp();
        installDataFiles();
    }
    // The check's answer and what it printed.
    bool allowed(bool offline, std::string& printed)
    {
        OpenStage stage(&facade(), offline);
        bool answer = false;
        printed = nuvtest::captureStdout([&] { answer = stage.isCommandAllowed(); });
        return answer;
    }
    nuvtest::ScopedServerSupport m_supported{true};
    // Other test runs on the machine may have an update manager's stand-in running.
    nuvtest::sim::ScopedCaseProcesses m_processes;
};

} // namespace

TEST_F(StageState, TheEnvironmentTheRequestAndTheAutomaticModeDecide)
{
    struct Row
    {
        const char* name;
        std::string status;
        std::string settings;
        bool offline;
        bool allowed;
        const char* printed;
        bool waits; // 82 written over the current state
    } rows[] = {
        {"pending", kStatus, R"({"RequestStatus":"Pending","OperationMode":"Online"})", false, true, "", false},
        {"staged, letter case aside", kStatus, R"({"RequestStatus":"staged","OperationMode":"Online"})", false, true,
         "", false},
        {"scheduled", kStatus, R"({"RequestStatus":"Scheduled","OperationMode":"Online"})", false, true, "", false},
        {"idle", kStatus, R"({"RequestStatus":"Idle","OperationMode":"Online"})", false, false,
         "Current deploy status is Idle. Staging not allowed\n", false},
        {"staging", kStatus, R"({"RequestStatus":"Staging","OperationMode":"Online"})", false, false,
         "Current deploy status is Staging. Staging not allowed\n", false},
        {"offline mode online", kStatus, R"({"RequestStatus":"Pending","OperationMode":"offline"})", false, false,
         "Mode is recognised as Offline, but the Environment is Online. Command will not proceed\n", false},
        {"online mode offline", kStatus, R"({"RequestStatus":"Pending","OperationMode":"Online"})", true, false,
         "Mode is recognised as Online but Environment is Offline. Command will not proceed\n", false},
        {"offline mode offline", kStatus, R"({"RequestStatus":"Pending","OperationMode":"Offline"})", true, true, "",
         false},
        {"automatic, no go-ahead", R"({"Mode":"autostage"})",
         R"({"RequestStatus":"Pending","OperationMode":"Online","UpdateSubOperationAllowed":"Deploy"})", false, false,
         "", true},
        {"automatic, stage allowed", R"({"Mode":"autodeployreboot"})",
         R"({"RequestStatus":"Staged","OperationMode":"Online","UpdateSubOperationAllowed":"StageDeploy"})", false,
         true, "", false},
        {"automatic, nothing to wait for", R"({"Mode":"AUTOSTAGE"})",
         R"({"RequestStatus":"Pending","OperationMode":"Online","UpdateSubOperationAllowed":"ignore"})", false, true,
         "", false},
        {"on demand, whatever the go-ahead", kStatus,
         R"({"RequestStatus":"Pending","OperationMode":"Online","UpdateSubOperationAllowed":"Deploy"})", false, true,
         "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        patchPage(kSettingsPage, R"({"MessageID":""})");
        start(row.status, row.settings);
        std::string printed;
        EXPECT_EQ(allowed(row.offline, printed), row.allowed) << logText();
        EXPECT_EQ(printed, row.printed);
        const Json::Value settings = page(kSettingsPage);
        EXPECT_EQ(settings["MessageID"].asString() == "WaitingForUpdateManagerInstruction", row.waits);
        EXPECT_EQ(settings["RequestStatus"].asString(), nuvtest::parseJson(row.settings)["RequestStatus"].asString())
            << "the check writes no other state";
    }
}

TEST_F(StageState, ARunningUpdateManagerRefusesTheStage)
{
    // The stand-in update manager idles under its service's name until it is terminated.
    const std::string program = nuvtest::path("/opt/xup/xup_service_x64");
    nuvtest::makeDirs(nuvtest::path("/opt/xup"));
    nuvtest::xup::linkAs(program);
    start(kStatus, R"({"RequestStatus":"Pending","OperationMode":"Online"})");
    QProcess service;
    service.start(QString::fromStdString(program), QStringList());
    ASSERT_TRUE(service.waitForStarted());
    ASSERT_TRUE(nuvtest::waitUntil([] { return !nuvtest::xup::calls().empty(); })) << "it runs";
    std::string printed;
    EXPECT_FALSE(allowed(false, printed));
    EXPECT_EQ(printed, "An instance of XUP is already running. Staging not allowed\n");
    service.terminate();
    ASSERT_TRUE(service.waitForFinished());
    EXPECT_TRUE(allowed(false, printed)) << "it has ended";
}
