// The application's services for executors, in this process: the wait that lets events
// run, and the commands run inside another (what shows is which executor the factory
// built and with which flags: a stand-in's answer, or the task-queue walk's admission).
#include "capplicationservices.h"
#include "cclock.h"
#include "cjsoninterface.h"
#include "cnuvmetadatainterface.h"
#include "crvxadapter.h"
#include "crvxinterface.h"
#include "czqtoolsapplication.h"
#include "loggedtest.h"
#include "simhost.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace {

// The task-queue executor's admission on a host without the program's documents.
const char kQueueRefusal[] = "Operation Requestor is  and Request state is , not starting deployment until staged "
                             "or installing or scheduled state is reached\n";

// Counts the events it receives.
class EventCounter : public QObject
{
public:
    bool event(QEvent* /*event*/) override
    {
        ++count;
        return true;
    }
    int count = 0;
};

class ServicesTest : public nuvtest::LoggedTest
{
protected:
    // One service walks the task queue, which asks whether an update manager runs.
    nuvtest::sim::ScopedCaseProcesses m_processes;
    CRVXAdapter m_adapter{QStringLiteral("/opt/nuv/bin"), false, true};
    CRVXInterface m_rvx{&m_adapter, false, false};
    CJsonInterface m_json{0, m_adapter};
    CNUVMetadataInterface m_metadata{&m_rvx, &m_json, false};
};

} // namespace

TEST_F(ServicesTest, SleepRunsPendingEventsThenSleepsTheFullTimeAtLeastOnce)
{
    for (const int ms : {0, 1500}) {
        EventCounter receiver;
        QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
        CStopwatch timer;
        timer.start();
        CZQTOOLSApplication::sleepMs(ms);
        const int64_t elapsed = timer.elapsedMs();
        EXPECT_EQ(receiver.count, 1) << ms << " ms";
        EXPECT_GE(elapsed, ms) << ms << " ms";
        EXPECT_LT(elapsed, ms + 1000) << ms << " ms: one pass is enough";
    }
}

// Each service builds the executor of its own command with its own console flags.
TEST_F(ServicesTest, EachServiceRunsItsCommandsExecutor)
{
    struct Row
    {
        const char* name;
        std::function<int()> run;
        int result; // -1: none answered
        const char* logged;
        const char* printed; // empty: the run prints nothing
    };
    CNUVMetadataInterface* md = &m_metadata;
    CRVXAdapter* ad = &m_adapter;
    CRVXInterface* ni = &m_rvx;
    const Row rows[] = {
        {"auto-stage mode",
         [=] {
             CZQTOOLSApplication::setAutoStageMode(md, ad, ni, false, false);
             return -1;
         },
         // No documents: neither a mode nor a request state the move could start from.
         -1, "command object is created successfully", "Mode cannot be set from to autostage in the state\n"},
        {"settings import, quiet",
         [=] {
             return CZQTOOLSApplication::importSettingsFromBackup(
                 false, md, ad, ni, false, nuvtest::rootPath("/opt/nuv/vital/backup_cfg.dat"), true);
         },
         1, "Unable to import settings from backup", ""},
        {"queued update outside the task-queue mode",
         [=] { return CZQTOOLSApplication::runOmbrixQueuedUpdate(false, md, ad, ni, false, QStringLiteral("0")); }, 1,
         "ombrixqueuedupdate command executor object creation failed", ""},
        {"queued update in the task-queue mode",
         [=] { return CZQTOOLSApplication::runOmbrixQueuedUpdate(true, md, ad, ni, false, QStringLiteral("0")); }, 15,
         "ombrixqueuedupdate object creation successful", kQueueRefusal},
    };
    for (const Row& row : rows) {
        m_syslog.clear();
        int result = 0;
        const std::string printed = nuvtest::captureStdout([&] { result = row.run(); });
        EXPECT_EQ(result, row.result) << row.name;
        EXPECT_TRUE(logged(row.logged)) << row.name << ":\n" << logText();
        EXPECT_EQ(printed, row.printed) << row.name;
    }
}

// What an executor holds is the application's services themselves.
TEST_F(ServicesTest, TheExecutorsInterfaceRunsTheSameServices)
{
    CApplicationServices* services = CZQTOOLSApplication::executorServices();
    ASSERT_NE(services, nullptr);
    EXPECT_EQ(services, CZQTOOLSApplication::executorServices()) << "one object for the process";
    int result = 0;
    std::string printed = nuvtest::captureStdout(
        [&] { result = services->runOmbrixQueuedUpdate(true, &m_metadata, &m_adapter, &m_rvx, false, "0"); });
    EXPECT_EQ(result, 15);
    EXPECT_TRUE(logged("ombrixqueuedupdate object creation successful")) << logText();
    EXPECT_EQ(printed, kQueueRefusal);
    printed = nuvtest::captureStdout([&] {
        result = services->importSettingsFromBackup(false, &m_metadata, &m_adapter, &m_rvx, false,
                                                    nuvtest::rootPath("/opt/nuv/vital/backup_cfg.dat"), false);
    });
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(logged("Unable to import settings from backup")) << logText();
    EXPECT_EQ(printed, "");
    EXPECT_EQ(services->importInstallingBackup(false, &m_metadata, &m_adapter, &m_rvx, false), 1) << "no backup";
}
