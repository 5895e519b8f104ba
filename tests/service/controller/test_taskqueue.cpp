// The queued-update mode and the reboot question of the controller's task queue, from
// queues the simulated controller holds.
#include "controllertest.h"

#include "jsontext.h"
#include "namespacename.h"

using controllertest::InterfaceTest;
using controllertest::kBaselinePage;
using controllertest::kQueue;
using controllertest::kSettingsPage;
using controllertest::q;

namespace {

class QueuedUpdates : public InterfaceTest
{
protected:
    // A fresh interface over settings with these members and, when given, appliance
    // settings it has read.
    void prepare(const std::string& settings, const char* appliance)
    {
        // The default settings are seeded again before the patch, so a member that one row set to
        // null or switched off is back for the next.
        seed(kSettingsPage, settingsJson());
        patchPage(kSettingsPage, settings);
        if (appliance != nullptr) {
            seed(kBaselinePage, appliance);
        } else {
            // The page is seeded first so that the delete finds one whatever the row before left.
            // The interface then meets a controller without appliance settings.
            seed(kBaselinePage, "{}");
            control(std::string(R"({"cmd":"delete","uri":")") + kBaselinePage + R"("})");
        }
        rebuild();
        if (appliance != nullptr) {
            QString etag;
            ASSERT_EQ(rvx().refreshNamespace(NamespaceName::ZqServerSettings, etag, false), 0);
        }
    }
};

const char kPending[] = R"({"State":"Pending","UpdatableBy":["RuntimeAgent"]})";
const char kComplete[] = R"({"State":"Complete","UpdatableBy":["RuntimeAgent"]})";

// The comma depends on the length of the text so far: after "[" alone none is added, so two
// entries give [A,B] and no entries give [].
std::string list(std::initializer_list<const char*> entries)
{
    std::string out = "[";
    for (const char* entry : entries) {
        out += (out.size() > 1 ? "," : "") + std::string(entry);
    }
    return out + "]";
}

} // namespace

TEST_F(QueuedUpdates, StateFollowsTheQueueAndTheRequest)
{
    // Both texts leave their closing brace open on purpose; each row adds its own, and further
    // members can be put in before it.
    const std::string on = R"({"EnableOmbrixQueuedUpdates":true,"MessageID":"StageComponent")";
    const std::string completed = R"({"EnableOmbrixQueuedUpdates":true,"MessageID":"OmbrixQueuedUpdateCompleted")";
    struct Row
    {
        const char* what;
        std::string settings;
        const char* appliance;
        std::string entries;
        bool expandedFails;
        int state;
    };
    // The expected states are 84 for switched off or an empty queue, 86 for an entry still
    // pending, 87 for complete entries under an unfinished request, 88 for an entry in progress,
    // 89 for a finished request and 1 for an unreadable queue. Appliance settings take precedence
    // once they are initialised: with Activated the result is 89 although the program's own
    // message is still StageComponent, and with InstalledPendingReboot it is 87 although that
    // message says completed.
    const Row rows[] = {
        {"switched off", R"({"EnableOmbrixQueuedUpdates":false})", nullptr, list({kPending, kPending, kPending}), false,
         84},
        {"empty queue", on + "}", nullptr, "[]", false, 84},
        {"second entry pending in small letters", on + "}", nullptr,
         list({kComplete, R"({"State":"pending","UpdatableBy":["Bmc"]})"}), false, 86},
        {"first entry in progress", on + "}", nullptr, list({R"({"State":"InProgress"})", kPending}), false, 88},
        {"all complete, request completed", completed + "}", nullptr, list({kComplete, kComplete}), false, 89},
        {"all complete, request not finished", on + "}", nullptr, list({kComplete}), false, 87},
        {"expanded queue unreadable", on + "}", nullptr, list({kPending}), true, 1},
        {"appliance not initialised: the settings decide", on + "}",
         R"({"EnableOmbrixQueuedUpdates":false,"BaselineUri":"None","InstallState":{"State":"Uninitialized"}})",
         list({kPending}), false, 86},
        {"appliance switched off", on + "}",
         R"({"EnableOmbrixQueuedUpdates":false,"BaselineUri":"None","InstallState":{"State":"Staged"}})",
         list({kPending}), false, 84},
        {"appliance waits for its reboot", completed + "}",
         R"({"EnableOmbrixQueuedUpdates":true,"BaselineUri":"https://h/b.iso","InstallState":{"State":"InstalledPendingReboot"}})",
         list({kComplete}), false, 87},
        {"appliance request finished", on + "}",
         R"({"EnableOmbrixQueuedUpdates":true,"BaselineUri":"None","InstallState":{"State":"Activated"}})",
         list({kComplete}), false, 89},
    };
    for (const Row& row : rows) {
        m_syslog.clear();
        prepare(row.settings, row.appliance);
        setQueue(row.entries);
        if (row.expandedFails) {
            fault(R"({"uri":"/redfish/v1/UpdateService/UpdateTaskQueue","method":"GET","status":500,"count":10})");
        }
        EXPECT_EQ(rvx().checkQueuedUpdateMode(), row.state) << row.what;
        EXPECT_EQ(rvx().getQueuedUpdateState(), row.state) << row.what;
        // States 86 to 89 mean that queued work exists. The others in use, 84, 85 and the failure
        // 1, lie below that border, so any new state has to be numbered on the right side of it.
        EXPECT_EQ(rvx().isQueuedUpdateActive(), row.state >= 86) << row.what;
        EXPECT_TRUE(logged("This system generation is Kyr10 or Higher.")) << row.what;
        // The row's name takes part in the test: a row whose flag is off must have "switched off"
        // in its text, and no other row may.
        const bool switchedOff = std::string(row.what).find("switched off") != std::string::npos;
        EXPECT_EQ(logged("Ombrix queued update flag is : 0 in velmora mode."), switchedOff) << row.what;
        // With an unreadable queue the check ends before it comes to the baseline, so this line is
        // absent from the log in that one row.
        EXPECT_EQ(logged("Baseline URI empty is : "), row.state != 1) << row.what;
        // Without this the queue fault would stay active and spoil the rows that follow.
        sim().clearFaults();
    }
    EXPECT_TRUE(rvx().hasTaskQueueEntries());
}

TEST_F(QueuedUpdates, TheLegacyInterfaceHasNoQueue)
{
    rebuild(false, false);
    newRequests();
    // The answer 85 comes without a single request. It is also what an interface reports before
    // any check has succeeded, as the next test relies on.
    EXPECT_EQ(rvx().checkQueuedUpdateMode(), 85);
    EXPECT_FALSE(rvx().isQueuedUpdateActive());
    EXPECT_EQ(newRequests().size(), 0u);
    EXPECT_FALSE(logged("Kyr10"));
}

TEST_F(QueuedUpdates, EachRequiredMemberMissingThrowsAndKeepsTheState)
{
    struct Row
    {
        const char* settings;
        const char* appliance;
        std::string entries; // empty: a queue page without its count
        const char* member;
    };
    // A member is required only on the path that uses it. MessageID is asked for with a completed
    // queue, and BaselineUri with appliance settings whose state is not Uninitialized. The third
    // row shows that initialised appliance settings need a switch of their own; the one in the
    // program's settings does not stand in for it.
    const Row rows[] = {
        {R"({"EnableOmbrixQueuedUpdates":null})", nullptr, list({kPending}), "EnableOmbrixQueuedUpdates"},
        {R"({"MessageID":null})", nullptr, list({kComplete}), "MessageID"},
        {"{}", R"({"BaselineUri":"None","InstallState":{"State":"Staged"}})", list({kPending}),
         "EnableOmbrixQueuedUpdates"},
        {"{}", R"({"EnableOmbrixQueuedUpdates":true,"InstallState":{"State":"Staged"}})", list({kPending}),
         "BaselineUri"},
        {"{}", nullptr, "", "Members@odata.count"},
    };
    for (const Row& row : rows) {
        prepare(row.settings, row.appliance);
        if (row.entries.empty()) {
            control(std::string(R"({"cmd":"delete","uri":")") + kQueue + R"("})");
            seed(kQueue, R"({"Name":"Update Task Queue"})");
        } else {
            setQueue(row.entries);
        }
        // If nothing is thrown this stays empty and the comparison below fails, so the test needs
        // no separate check for the exception.
        std::string what;
        try {
            rvx().checkQueuedUpdateMode();
        } catch (const std::runtime_error& e) {
            what = e.what();
        }
        EXPECT_EQ(what, std::string("Type mismatch when reading field ") + row.member + " from Ombrix") << row.member;
        // The exception leaves the state of the fresh interface, 85, in place; no half-decided
        // state is stored.
        EXPECT_EQ(rvx().getQueuedUpdateState(), 85) << row.member;
    }
}

TEST_F(QueuedUpdates, ARebootIsNeededOnlyWhenTheControllerAloneAsksForIt)
{
    const char* bmcOnly = R"({"State":"Complete","UpdatableBy":["Bmc"]})";
    const char* bmcReset =
        R"({"State":"Complete","UpdatableBy":["Bmc"],"Result":{"MessageId":"Zqx.1.0.SystemResetRequired"}})";
    const char* smallBmcReset =
        R"({"State":"Complete","UpdatableBy":["bmc"],"Result":{"MessageId":"zqx.1.0.systemresetrequired"}})";
    const char* bmcAndUefi =
        R"({"State":"Complete","UpdatableBy":["Bmc","Uefi"],"Result":{"MessageId":"Zqx.1.0.SystemResetRequired"}})";
    struct Row
    {
        const char* what;
        std::string entries;
        bool required;
        bool notNeededLine;
    };
    // All entries must belong to the controller alone, and at least one must ask for a reset. The
    // order shows in the log only: when the foreign agent comes first the "not needed" line is
    // written, but when it follows an entry that asked for a reset the answer is false without
    // that line.
    const Row rows[] = {
        {"both by the controller, the second asks for a reset", list({bmcOnly, bmcReset}), true, false},
        {"agent written in small letters", list({smallBmcReset}), true, false},
        {"first also by the firmware", list({bmcAndUefi, bmcReset}), false, true},
        {"nobody asks for a reset", list({bmcOnly, bmcOnly}), false, true},
        {"a reset, then another agent", list({bmcReset, bmcAndUefi}), false, false},
        {"empty queue", "[]", false, true},
    };
    for (const Row& row : rows) {
        m_syslog.clear();
        setQueue(row.entries);
        EXPECT_EQ(rvx().isRebootRequiredForTaskQueue(), row.required) << row.what;
        EXPECT_EQ(logged("Reboot not needed for Bmc updateable components in task queue."), row.notNeededLine)
            << row.what;
    }

    // The entries' own members decide: a component record that cannot be read costs nothing.
    setQueue(list({R"({"State":"Complete","UpdatableBy":["Bmc"],"Component":"/redfish/v1/none",
                       "Result":{"MessageId":"SystemResetRequired"}})"}));
    newRequests();
    EXPECT_TRUE(rvx().isRebootRequiredForTaskQueue());
    EXPECT_EQ(count(newRequests(), "GET", "/redfish/v1/none"), 0);

    setQueue(list({bmcReset, bmcReset}));
    // Both entries ask for a reset, yet one that cannot be read is enough to turn the answer to
    // false. The entries' addresses count from 1, so this is the second of them.
    fault(R"({"uri":"/redfish/v1/UpdateService/UpdateTaskQueue/2","status":404,"count":10})");
    EXPECT_FALSE(rvx().isRebootRequiredForTaskQueue());
    EXPECT_TRUE(logged("Querying /redfish/v1/UpdateService/UpdateTaskQueue/2 Failed with 72"));
}

TEST_F(QueuedUpdates, ItemsAreJudgedByTheirAgentsAndResult)
{
    HSharedPtr item(new CHIntent());
    // The member name is in small letters and the agent in capitals, unlike in the queue's own
    // JSON, and the item must still be recognised.
    item->setStringList(q("updatableby"), {q("BMC")});
    EXPECT_TRUE(CRVXInterface::isTaskUpdatableByBmcOnly(item));
    EXPECT_FALSE(CRVXInterface::taskRequiresSystemReset(item)) << "no result";
    // Setting the list again replaces it, so the item now has two agents and the controller is no
    // longer the only one.
    item->setStringList(q("updatableby"), {q("Bmc"), q("RuntimeAgent")});
    EXPECT_FALSE(CRVXInterface::isTaskUpdatableByBmcOnly(item));
    EXPECT_FALSE(CRVXInterface::isTaskUpdatableByBmcOnly(HSharedPtr()));
    EXPECT_FALSE(CRVXInterface::taskRequiresSystemReset(HSharedPtr()));
    // The two calls with a null item each log this line. The item without a result does not, since
    // it is a valid entry that simply asks for nothing.
    EXPECT_EQ(loggedCount("Invalid task queue link."), 2);
}
