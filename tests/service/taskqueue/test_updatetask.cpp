// Entries of the controller's update task queue read into items, with their component
// records, patched and downloaded through the real adapter against the simulated queue.
#include "combrixupdatetask.h"
#include "controllerhost.h"
#include "crvxadapter.h"
#include "jsontext.h"
#include "nuvtest.h"

namespace {

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

const char kFirst[] = "/redfish/v1/UpdateService/UpdateTaskQueue/1";
const char kComponentUri[] = "/redfish/v1/c/1";

class UpdateTask : public controllerhost::ControllerTest
{
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        startVnic();
        addAppAccount();
        m_adapter = std::make_unique<CRVXAdapter>(QStringLiteral("/opt/nuv/bin"), false, true);
        m_task = std::make_unique<COmbrixUpdateTask>(m_adapter.get());
    }
    void TearDown() override
    {
        m_task.reset();
        m_adapter.reset();
        ControllerTest::TearDown();
    }
    // One entry whose component record lies at kComponentUri.
    void seedEntryWithComponent(const std::string& record)
    {
        control(R"({"cmd":"task-queue","entries":[{"State":"Pending","UpdatableBy":["RuntimeAgent"],
                    "Filename":"nic.zip","Component":")" +
                std::string(kComponentUri) + R"("}]})");
        if (!record.empty()) {
            sim().seed(kComponentUri, record);
        }
    }
    static HSharedPtr component(const HSharedPtr& item)
    {
        bool found = false;
        return item->getObject(QStringLiteral("component"), found);
    }

    std::unique_ptr<CRVXAdapter> m_adapter;
    std::unique_ptr<COmbrixUpdateTask> m_task;
};

} // namespace

TEST_F(UpdateTask, AnEntryBecomesAnItemOfPresentMembers)
{
    control(R"({"cmd":"task-queue","entries":[
        {"State":"complete","UpdatableBy":"Bmc","Name":"","Filename":"bios.fwpkg","ExecutionTimeoutMinutes":-4,
         "Created":"2026-01-01T00:00:00Z","Modified":"2026-01-02T00:00:00Z","WaitTimeSeconds":30,
         "StartAfter":"2026-12-27T01:00:00Z","Result":{"MessageId":"Zqx.1.0.SystemResetRequired"}},
        {"State":"Sleeping","UpdatableBy":["Bmc","RuntimeAgent"],"ExecutionTimeoutMinutes":30,"Result":"done",
         "Component":""}]})");
    HSharedPtr item;
    ASSERT_EQ(m_task->getTask(q(kFirst), item), 0);
    bool found = false;
    EXPECT_EQ(item->getInt(q("state"), found), 3);
    EXPECT_EQ(item->getStringList(q("updatableby"), found), QStringList{q("Bmc")}) << "a single text is a list";
    EXPECT_EQ(item->getString(q("id"), found), q("T") + q(kFirst));
    EXPECT_EQ(item->getString(q("uri"), found), q(kFirst));
    EXPECT_FALSE(item->hasMember(q("name"))) << "empty texts are left out";
    EXPECT_EQ(item->getString(q("Filename"), found), q("bios.fwpkg"));
    EXPECT_EQ(item->getInt(q("executiontimeoutminutes"), found), 0);
    EXPECT_EQ(item->getString(q("date"), found), q("2026-01-01T00:00:00Z"));
    EXPECT_EQ(item->getString(q("modified"), found), q("2026-01-02T00:00:00Z"));
    EXPECT_EQ(item->getString(q("waittimeseconds"), found), q("30"));
    EXPECT_EQ(item->getString(q("scheduledatetime"), found), item->getString(q("StartAfter"), found));
    EXPECT_FALSE(item->hasMember(q("Expire")));
    const HSharedPtr result = item->getObject(q("result"), found);
    ASSERT_FALSE(result.isNull());
    EXPECT_EQ(result->getString(q("MessageId"), found), q("Zqx.1.0.SystemResetRequired"));

    newRequests();
    ASSERT_EQ(m_task->getTask(q("/redfish/v1/UpdateService/UpdateTaskQueue/2"), item), 0);
    EXPECT_EQ(item->getInt(q("state"), found), 0) << "a word outside the table";
    EXPECT_EQ(item->getInt(q("executiontimeoutminutes"), found), 30);
    EXPECT_EQ(item->getStringList(q("updatableby"), found).size(), 2);
    EXPECT_FALSE(item->hasMember(q("result"))) << "a result given as text";
    EXPECT_FALSE(item->hasMember(q("waittimeseconds")));
    EXPECT_FALSE(item->hasMember(q("component")));
    EXPECT_EQ(newRequests().size(), 1u) << "an empty component link is not followed";

    EXPECT_EQ(m_task->getTask(q("/redfish/v1/UpdateService/UpdateTaskQueue/9"), item), 72);
    EXPECT_TRUE(item->memberNames().isEmpty());
}

TEST_F(UpdateTask, TheComponentRecordIsReadIntoTheItemWithItsWordsTranslated)
{
    seedEntryWithComponent(R"({"@odata.id":"/redfish/v1/c/1","Name":"NIC firmware","Filename":"nic.zip",
        "Version":"2.1","Locked":false,"ComponentType":"FW","ComponentUri":"/fwrepo/nic.zip",
        "Activates":"afterreboot","UpdatableBy":["bmc","RUNTIMEAGENT","Uefi"],"Criticality":"CRITICAL",
        "SizeBytes":4294967296,"DeviceClass":"","Targets":"guid-1","Configuration":"eyJUeXBlIjoiRmlsZSJ9"})");
    HSharedPtr item;
    ASSERT_EQ(m_task->getTask(q(kFirst), item), 0);
    const HSharedPtr record = component(item);
    ASSERT_FALSE(record.isNull());
    bool found = false;
    EXPECT_EQ(record->getString(q("id"), found), q("C/redfish/v1/c/1"));
    EXPECT_EQ(record->getString(q("name"), found), q("NIC firmware"));
    EXPECT_EQ(record->getString(q("filename"), found), q("nic.zip"));
    EXPECT_EQ(record->getString(q("version"), found), q("2.1"));
    EXPECT_FALSE(record->getBool(q("locked"), found));
    EXPECT_TRUE(found);
    EXPECT_EQ(record->getString(q("componenttype"), found), q("FW"));
    EXPECT_EQ(record->getString(q("componenturi"), found), q("/fwrepo/nic.zip"));
    EXPECT_EQ(record->getInt(q("activates"), found), 2);
    EXPECT_EQ(record->getStringList(q("updatableby"), found), (QStringList{q("OMBRIX"), q("XUP/NUV"), q("Uefi")}));
    EXPECT_EQ(record->getInt(q("citicality"), found), 3);
    EXPECT_EQ(record->getLongLong(q("sizebytes"), found), 4294967296LL);
    EXPECT_FALSE(record->hasMember(q("deviceguid")));
    EXPECT_EQ(record->getStringList(q("targetguids"), found), QStringList{q("guid-1")});
    EXPECT_EQ(record->getString(q("executionparameters"), found), QString()) << "always there";
    EXPECT_TRUE(found);
    // The item keeps the controller's own agent words.
    EXPECT_EQ(item->getStringList(q("updatableby"), found), QStringList{q("RuntimeAgent")});
    // A log shows the configuration by its length only.
    const std::string text = COmbrixUpdateTask::logText(item).toStdString();
    EXPECT_EQ(text.find("eyJUeXBl"), std::string::npos) << text;
    EXPECT_NE(text.find("<20 characters>"), std::string::npos) << text;

    newRequests();
    ASSERT_EQ(m_task->getTask(q(kFirst), item, COmbrixUpdateTask::Read::ItemOnly), 0);
    EXPECT_TRUE(component(item).isNull());
    EXPECT_EQ(count(newRequests(), "GET", kComponentUri), 0) << "an item-only read leaves the record alone";

    sim().seed(kComponentUri, R"({"Activates":"Sometime","Name":"","Criticality":"low"})");
    ASSERT_EQ(m_task->getTask(q(kFirst), item), 0);
    EXPECT_EQ(component(item)->getInt(q("activates"), found), 0);
    EXPECT_EQ(component(item)->getInt(q("citicality"), found), 0);
    EXPECT_FALSE(component(item)->hasMember(q("name")));
    EXPECT_EQ(COmbrixUpdateTask::activatesToText(0), q("unknown"));
    EXPECT_EQ(COmbrixUpdateTask::criticalityToText(COmbrixUpdateTask::criticalityFromText(q("recommended"))),
              q("Recommended"));
    EXPECT_EQ(COmbrixUpdateTask::stateToText(7), q("Unknown"));
    EXPECT_EQ(COmbrixUpdateTask::stateToText(COmbrixUpdateTask::stateFromText(q("INPROGRESS"))), q("InProgress"));
}

TEST_F(UpdateTask, AnUnavailableRecordIsTriedFiveTimesFiveSecondsApart)
{
    const struct
    {
        int failedAttempts;
        int answer;
        bool hasComponent;
    } rows[] = {{2, 0, true}, {5, 72, false}};
    const std::string retry = "Component URI [/redfish/v1/c/1] is unavailable, retry count ";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.failedAttempts);
        seedEntryWithComponent(R"({"Filename":"nic.zip","UpdatableBy":["RuntimeAgent"]})");
        // Each attempt is one read that the adapter tries three times.
        sim().clearFaults();
        fault(R"({"uri":"/redfish/v1/c/1","status":404,"count":)" + std::to_string(row.failedAttempts * 3) + "}");
        m_syslog.clear();
        HSharedPtr item;
        EXPECT_EQ(m_task->getTask(q(kFirst), item), row.answer);
        EXPECT_EQ(component(item).isNull(), !row.hasComponent);
        bool found = false;
        EXPECT_EQ(item->getString(q("Filename"), found), q("nic.zip")) << "the item's own members stay";
        const int pauses = std::min(row.failedAttempts, COmbrixUpdateTask::kComponentAttempts - 1);
        EXPECT_EQ(loggedCount(retry), pauses) << logText();
        EXPECT_EQ(loggedCount(retry + std::to_string(pauses) + ", total waited time=" + std::to_string(5 * pauses)), 1);
    }
}

TEST_F(UpdateTask, PatchesAndDownloadsGoThroughTheAdapter)
{
    control(R"({"cmd":"task-queue","entries":[{"State":"Pending"}]})");
    const HSharedPtr body(new CHIntent());
    body->setString(q("State"), q("InProgress"));
    body->setString(q("ResultLog"), q("!NUV!"));
    newRequests();
    EXPECT_EQ(m_task->patchTask(q(kFirst), body), 0);
    const Json::Value requests = newRequests();
    ASSERT_EQ(count(requests, "PATCH", kFirst), 1);
    for (const Json::Value& request : requests) {
        if (request["method"].asString() == "PATCH") {
            EXPECT_EQ(nuvtest::parseJson(request["body"].asString())["ResultLog"].asString(), "!NUV!");
        }
    }
    EXPECT_EQ(m_task->patchTask(q("/redfish/v1/UpdateService/UpdateTaskQueue/4"), body), 72);

    nuvtest::writeFile(sim().stateDir() + "/repository/nic.zip", "PK-bytes");
    const std::string target = nuvtest::path("/stage/nic.zip");
    nuvtest::makeDirs(nuvtest::path("/stage"));
    EXPECT_EQ(m_task->downloadComponent(q("nic.zip"), q(target)), 0);
    EXPECT_EQ(nuvtest::readFile(target), "PK-bytes");
    newRequests();
    EXPECT_EQ(m_task->downloadComponent(q("nic.zip"), QString()), 1);
    EXPECT_EQ(m_task->downloadComponent(QString(), q(target)), 1);
    EXPECT_EQ(newRequests().size(), 0u) << "nothing sent without a name and a destination";

    // The adapter stays its owner's.
    m_task.reset();
    HSharedPtr page;
    QString etag;
    EXPECT_EQ(m_adapter->getJson(q(kFirst), page, etag), 0);
}
