/*
 * Puts the simulated controller, the simulated host and the local documents into the state a
 * task-queue case starts from, and builds the executor over them. Page members are patched into
 * the controller first and then taken in through a rebuilt facade; the queue is set on its own and
 * its mode computed afterwards. The executor gets the facade as it stands at that moment and
 * shares the reboot recorder with the case, so pages are to be set before it is built.
 */
#include "queuedupdatetest.h"

#include "cboottime.h"
#include "cclearstagingdirectorycommandexecutor.h"
#include "combrixupdatetask.h"
#include "componentarchive.h"
#include "jsontext.h"
#include "nuvtest.h"

namespace queuedupdatetest {

void QueuedUpdateTest::SetUp()
{
    FacadeTest::SetUp();
    m_reboot.reset(new RebootRecorder);
    Json::Value status;
    status["OperationRequestor"] = "OS Administrator";
    status["Mode"] = "autodeploy";
    status["StagingDirectory"] = stagingDirectory();
    status["LastBootUptime"] = "None";
    Json::Value settings;
    settings["RequestStatus"] = "Staged";
    settings["OperationMode"] = "Online";
    settings["MessageID"] = "None";
    settings["EnableOmbrixQueuedUpdates"] = true;
    setPages(status, settings);
}

void QueuedUpdateTest::TearDown()
{
    m_reboot.reset();
    FacadeTest::TearDown();
}

void QueuedUpdateTest::setPages(const Json::Value& status, const Json::Value& settings)
{
    // A null value leaves its page as it is, so setPages(status) alone keeps the settings made in
    // SetUp.
    if (!status.isNull()) {
        patchPage(kStatusPage, nuvtest::compactJson(status));
    }
    if (!settings.isNull()) {
        patchPage(kSettingsPage, nuvtest::compactJson(settings));
    }
    // The rebuild comes first, so that the synchronisation fills the facade the case goes on to
    // use.
    rebuildFacade();
    ASSERT_EQ(facade().syncFromRVXToDB(true, false), 0);
}

void QueuedUpdateTest::setTaskQueue(const std::string& entries)
{
    setQueue(entries);
    facade().checkQueuedUpdateMode();
    // Takes away the requests made so far, so the case's next newRequests() holds only what came
    // after the queue was set.
    newRequests();
}

void QueuedUpdateTest::moveEntry(const std::string& members)
{
    control(R"({"cmd":"task-queue-move",)" + members + "}");
}

std::unique_ptr<InspectedExecutor> QueuedUpdateTest::executor(bool rebootAllowed, bool offline,
                                                              const QString& returnCode)
{
    const CCommandExecutorSharedPtr clearStaging(
        new CClearStagingDirectoryCommandExecutor(true, true, &facade(), true, true));
    return std::make_unique<InspectedExecutor>(true, true, &facade(), controllerSide().adapter(), clearStaging,
                                               m_reboot, CSecurityUtilitySharedPtr(), rebootAllowed, offline,
                                               returnCode);
}

std::vector<std::string> QueuedUpdateTest::itemPatches(const Json::Value& requests)
{
    // The closing slash keeps a PATCH of the queue itself out. Bodies are parsed and written
    // again, so spacing does not matter: entry 1 gives a text like 1 {"State":"Complete"}.
    const std::string prefix = std::string(kQueue) + "/";
    std::vector<std::string> out;
    for (const Json::Value& entry : requests) {
        const std::string path = entry["path"].asString();
        if (entry["method"].asString() == "PATCH" && path.compare(0, prefix.size(), prefix) == 0) {
            out.push_back(path.substr(prefix.size()) + " " +
                          nuvtest::compactJson(nuvtest::parseJson(entry["body"].asString())));
        }
    }
    return out;
}

void QueuedUpdateTest::setUptimeSeconds(long long seconds)
{
    nuvtest::sim::setState("esxcli", "uptime_us", std::to_string(seconds * 1000000LL));
}

std::string QueuedUpdateTest::bootRecord(qint64 secondsFromNow)
{
    return CBootTime::recordText(QDateTime::currentDateTimeUtc().addSecs(secondsFromNow)).toStdString();
}

std::string QueuedUpdateTest::isoFromNow(qint64 seconds)
{
    return QDateTime::currentDateTimeUtc().addSecs(seconds).toString(Qt::ISODate).toStdString();
}

std::string QueuedUpdateTest::stagingDirectory()
{
    return "/vmfs/volumes/datastore1/nuvstage";
}

void QueuedUpdateTest::componentRecord(int number, const std::string& members)
{
    seed("/redfish/v1/c/" + std::to_string(number), members);
}

void QueuedUpdateTest::repositoryFile(const std::string& name, const std::string& bytes)
{
    nuvtest::writeFile(sim().stateDir() + "/repository/" + name, bytes);
}

HSharedPtr QueuedUpdateTest::readItem(int entry)
{
    COmbrixUpdateTask task(controllerSide().adapter());
    HSharedPtr item;
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value.
    EXPECT_EQ(task.getTask(QString::fromStdString(std::string(kQueue) + "/" + std::to_string(entry)), item), 0);
    return item;
}

} // namespace queuedupdatetest
