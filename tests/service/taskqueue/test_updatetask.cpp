// One entry of the controller's update task queue read into an item.
#include "combrixupdatetask.h"
#include "controllerhost.h"
#include "crvxadapter.h"

namespace {

using UpdateTask = controllerhost::ControllerTest;

QString q(const char* text)
{
    return QString::fromUtf8(text);
}

} // namespace

TEST_F(UpdateTask, AnEntryBecomesAnItemOfPresentMembers)
{
    startVnic();
    addAppAccount();
    control(R"({"cmd":"task-queue","entries":[
        {"State":"complete","UpdatableBy":"Bmc","Name":"","Filename":"bios.fwpkg","ExecutionTimeoutMinutes":-4,
         "StartAfter":"2026-12-27T01:00:00Z","Result":{"MessageId":"Zqx.1.0.SystemResetRequired"}},
        {"State":"Sleeping","UpdatableBy":["Bmc","RuntimeAgent"],"ExecutionTimeoutMinutes":30}]})");
    CRVXAdapter adapter(QStringLiteral("/opt/nuv/bin"), false, true);
    COmbrixUpdateTask task(&adapter);
    const QString first = q("/redfish/v1/UpdateService/UpdateTaskQueue/1");
    HSharedPtr item;
    ASSERT_EQ(task.getTask(first, item), 0);
    bool found = false;
    EXPECT_EQ(item->getInt(q("state"), found), 3);
    EXPECT_EQ(item->getStringList(q("updatableby"), found), QStringList{q("Bmc")}) << "a single text is a list";
    EXPECT_EQ(item->getString(q("id"), found), q("T") + first);
    EXPECT_EQ(item->getString(q("uri"), found), first);
    EXPECT_FALSE(item->hasMember(q("name"))) << "empty texts are left out";
    EXPECT_EQ(item->getString(q("Filename"), found), q("bios.fwpkg"));
    EXPECT_EQ(item->getInt(q("executiontimeoutminutes"), found), 0);
    EXPECT_EQ(item->getString(q("scheduledatetime"), found), item->getString(q("StartAfter"), found));
    const HSharedPtr result = item->getObject(q("result"), found);
    ASSERT_FALSE(result.isNull());
    EXPECT_EQ(result->getString(q("MessageId"), found), q("Zqx.1.0.SystemResetRequired"));

    ASSERT_EQ(task.getTask(q("/redfish/v1/UpdateService/UpdateTaskQueue/2"), item), 0);
    EXPECT_EQ(item->getInt(q("state"), found), 0) << "a word outside the table";
    EXPECT_EQ(item->getInt(q("executiontimeoutminutes"), found), 30);
    EXPECT_EQ(item->getStringList(q("updatableby"), found).size(), 2);
    EXPECT_FALSE(item->hasMember(q("result")));

    EXPECT_EQ(task.getTask(q("/redfish/v1/UpdateService/UpdateTaskQueue/9"), item), 72);
    EXPECT_TRUE(item->memberNames().isEmpty());
    EXPECT_EQ(COmbrixUpdateTask::stateToText(7), q("Unknown"));
    EXPECT_EQ(COmbrixUpdateTask::stateToText(COmbrixUpdateTask::stateFromText(q("INPROGRESS"))), q("InProgress"));
}
