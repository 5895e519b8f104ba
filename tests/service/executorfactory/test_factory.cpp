// The factory's frame: refusals, the "Verify" write of the deploy commands, the readings
// that choose a class or a flag, the settings-backup export and the life of a chain.
#include "factorytest.h"

#include "cexportconfigcommandexecutor.h"
#include "cinstallcommandexecutor.h"
#include "combrixqueuedupdateexecutor.h"
#include "commandid.h"
#include "crebootcommandexecutor.h"
#include "cschedulecommandexecutor.h"
#include "csetcommandexecutor.h"
#include "cstatuscommandexecutor.h"
#include "cvelmorastatuscommandexecutor.h"
#include "nuvtest.h"

#include <QDir>
#include <QWeakPointer>

using namespace factorytest;
using controllertest::kQueue;
using controllertest::kSettingsPage;
using controllertest::kStatusPage;

namespace {

// Reads the controller's side of "Verify". The local store holds a second copy under the same
// name, and the tests below set and compare both to tell which of them a command wrote.
class Factory : public FactoryTest
{
protected:
    // The program page's "Verify" as the controller holds it.
    std::string controllerVerify() { return page(kStatusPage)["Verify"].asString(); }
    // How many one-member writes reached the program page since the last newRequests().
    int pageWrites() { return count(newRequests(), "PATCH", kStatusPage); }
};

} // namespace

TEST_F(Factory, UnknownIdsThrowAndRefusalsLeaveTheCallersPointerAlone)
{
    // A real executor and not an empty pointer, so that a refusal which cleared the caller's
    // pointer would be noticed.
    const E before(new CStatusCommandExecutor(false, true, nullptr, false, false));
    for (int id : {0, 24, 31, 99, -1}) {
        SCOPED_TRACE(id);
        E out = before;
        try {
            // The parameters given would matter to CREATE, but the id is refused whatever
            // accompanies it.
            CCommandExecutorFactory::createExecutor(context(true), id, parameters({{"-p", "x"}}), out, false);
            // Reached only when createExecutor returned normally. The macro records a failure
            // without leaving the loop, so the pointer is still compared.
            ADD_FAILURE() << "no throw";
        } catch (const std::runtime_error& failure) {
            EXPECT_STREQ(failure.what(), "Failed to initialize command execution object; unsupported command");
        }
        EXPECT_EQ(out, before);
    }
    struct Row
    {
        const char* what;
        int id;
        Params params;
        bool taskQueue;
    };
    // These ids are known, so the refusal is a false return and not an exception. CREATE with only
    // a user is refused, while the chain test builds it with only a password and an empty user
    // name.
    const Row refused[] = {
        {"controller queued update outside the task-queue mode", CMD_OMBRIXQUEUEDUPDATE, {}, false},
        {"CREATE with a user only", CMD_CREATE, {{"-U", "admin"}}, false},
        {"CREATE without parameters", CMD_CREATE, {}, true},
    };
    for (const Row& row : refused) {
        SCOPED_TRACE(row.what);
        E out = before;
        EXPECT_FALSE(CCommandExecutorFactory::createExecutor(context(row.taskQueue), row.id, parameters(row.params),
                                                             out, false));
        EXPECT_EQ(out, before);
    }
}

TEST_F(Factory, DeployWritesVerifyIntoTheControllersPageOnly)
{
    struct Row
    {
        const char* what;
        Params params;
        bool taskQueue;
        const char* expected; // null: nothing written
    };
    // NOAUTOVERIFY counts at either position and in either case, and SIMULATE has no influence.
    // OFFLINEHIGHSECURITY suppresses the write even when NOAUTOVERIFY is present.
    const Row rows[] = {
        {"no parameters", {}, false, "autoVerify"},
        {"simulate then noautoverify", {{"SIMULATE", ""}, {"NOAUTOVERIFY", ""}}, false, "noAutoVerify"},
        {"noautoverify then simulate", {{"noautoverify", ""}, {"simulate", ""}}, true, "noAutoVerify"},
        {"offline high security", {{"NOAUTOVERIFY", ""}, {"OFFLINEHIGHSECURITY", ""}}, false, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        patchPage(kStatusPage, R"({"Verify":"preset"})");
        // A marker that differs from the page's "preset", so a write to the local copy, or a copy
        // from one side to the other, would show.
        store().setString(CJsonInterface::NUVDataDocument, QStringLiteral("Verify"), QStringLiteral("local"));
        rebuildFacade();
        // Drops the requests that the preparation caused; otherwise pageWrites() could count them
        // as the command's own.
        newRequests();
        const E head = build(CMD_DEPLOY, row.params, row.taskQueue);
        EXPECT_EQ(controllerVerify(), row.expected != nullptr ? row.expected : "preset");
        // Counting as well as comparing the value catches a second write of the same text.
        EXPECT_EQ(pageWrites(), row.expected != nullptr ? 1 : 0);
        EXPECT_EQ(store().getString(CJsonInterface::NUVDataDocument, QStringLiteral("Verify")),
                  QStringLiteral("local"));
        if (row.expected != nullptr) {
            // DEPLOY logs the value in its own spelling, such as "noAutoVerify"; the reboot
            // variant below logs it in lower case.
            EXPECT_TRUE(logged(std::string("successfully set verify field to ") + row.expected + "\n"));
        }
    }
}

TEST_F(Factory, AFailedVerifyWriteIsSilentAndTheChainIsStillBuilt)
{
    patchPage(kStatusPage, R"({"Verify":"preset"})");
    rebuildFacade();
    // Armed after the page is prepared and the facade rebuilt, so the PATCH that answers with
    // status 400 is the one the factory sends.
    fault(std::string(R"({"method":"PATCH","uri":")") + kStatusPage + R"(","status":400,"count":10})");
    // A deploy without task-queue mode, which would write "noAutoVerify". The failed write must
    // neither throw nor refuse the command, so the install executor is still returned.
    const E head = build(CMD_DEPLOY, {{"NOAUTOVERIFY", ""}}, false);
    (void)as<CInstallCommandExecutor>(head);
    EXPECT_FALSE(logged("successfully set verify field"));
    EXPECT_EQ(controllerVerify(), "preset");
}

TEST_F(Factory, DeployRebootWritesVerifyIntoBothCopiesOnlyForNoOrNoAutoVerifyParameters)
{
    struct Row
    {
        const char* what;
        Params params;
        bool taskQueue;
        const char* expected; // null: nothing written
        const char* logText;
    };
    // Here the first parameter decides. {SIMULATE, NOAUTOVERIFY} writes nothing at all, although
    // the same list makes DEPLOY write "noAutoVerify".
    const Row rows[] = {
        {"no parameters", {}, false, "autoVerify", "successfully set verify field to autoverify"},
        {"noautoverify",
         {{"NOAUTOVERIFY", ""}},
         true,
         "noAutoVerify",
         "successfully set verify field to noautoverify\n"},
        {"another first parameter", {{"SIMULATE", ""}, {"NOAUTOVERIFY", ""}}, false, nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        patchPage(kStatusPage, R"({"Verify":"preset"})");
        // Both copies start with the same text, so one expected value serves both: the written
        // one, or "preset" where the command leaves them alone.
        store().setString(CJsonInterface::NUVDataDocument, QStringLiteral("Verify"), QStringLiteral("preset"));
        rebuildFacade();
        newRequests();
        const E head = build(CMD_DEPLOYREBOOT, row.params, row.taskQueue);
        const QString expected = QString::fromUtf8(row.expected != nullptr ? row.expected : "preset");
        EXPECT_EQ(controllerVerify(), expected.toStdString());
        EXPECT_EQ(pageWrites(), row.expected != nullptr ? 1 : 0);
        EXPECT_EQ(store().getString(CJsonInterface::NUVDataDocument, QStringLiteral("Verify")), expected);
        if (row.logText != nullptr) {
            EXPECT_TRUE(logged(row.logText));
        }
    }
    // The log is not cleared between rows, so this counts over the whole loop: two rows write and
    // the third does not.
    EXPECT_EQ(loggedCount("successfully set verify field"), 2);
}

// The scheduled deploy verifies what it installed and reboots only when the mode says so.
TEST_F(Factory, TheScheduleWritesAutoVerifyIntoBothCopiesAndRebootsInAutoDeployReboot)
{
    const struct
    {
        const char* mode;
        // The mode is compared without regard to case: "AutoDeployReboot" sets the flag.
        // "autodeploy" and "autostage" leave it clear, yet all three write "autoVerify".
        bool reboot;
    } rows[] = {{"autodeploy", false}, {"AutoDeployReboot", true}, {"autostage", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mode);
        patchPage(kStatusPage, R"({"Verify":"preset"})");
        store().setString(CJsonInterface::NUVDataDocument, QStringLiteral("Verify"), QStringLiteral("preset"));
        store().setString(CJsonInterface::NUVDataDocument, QStringLiteral("Mode"), QString::fromUtf8(row.mode));
        rebuildFacade();
        newRequests();
        // Each round logs the same message. Without clearing, the first round's text would satisfy
        // the check in the later ones.
        m_syslog.clear();
        const E head = build(CMD_SCHEDULE, {}, false);
        EXPECT_EQ(controllerVerify(), "autoVerify");
        EXPECT_EQ(pageWrites(), 1);
        EXPECT_EQ(store().getString(CJsonInterface::NUVDataDocument, QStringLiteral("Verify")),
                  QStringLiteral("autoVerify"));
        EXPECT_TRUE(logged("successfully set verify field to autoverify\n")) << logText();
        const E deploy = get(head, EXECUTOR_MEMBER(CScheduleCommandExecutor, m_deployExecutor));
        // The mode ends up in the nested deploy executor's flag; the schedule executor itself is
        // used only to reach it.
        EXPECT_EQ(get(deploy, EXECUTOR_MEMBER(CInstallCommandExecutor, m_rebootFlag)), row.reboot);
    }
}

TEST_F(Factory, StatusFollowsTheQueuedUpdateStateLastComputed)
{
    struct Row
    {
        const char* what;
        const char* settings;
        const char* entries;
        bool redfish;
        int state; // 0: never computed
        bool taskQueueStatus;
    };
    // States 86, 88 and 89 select the task-queue status class, while 84, 85 and no state select
    // the plain one. The first two rows differ only in whether the state was computed, which shows
    // that building the executor does not compute it.
    const Row rows[] = {
        {"not computed", R"({"EnableOmbrixQueuedUpdates":true})", R"([{"State":"Pending"}])", true, 0, false},
        {"pending entry", R"({"EnableOmbrixQueuedUpdates":true})", R"([{"State":"Pending"}])", true, 86, true},
        {"entry in progress", R"({"EnableOmbrixQueuedUpdates":true})", R"([{"State":"InProgress"}])", true, 88, true},
        {"request finished", R"({"EnableOmbrixQueuedUpdates":true,"MessageID":"OmbrixQueuedUpdateCompleted"})",
         R"([{"State":"Complete"}])", true, 89, true},
        {"switched off", R"({"EnableOmbrixQueuedUpdates":false})", R"([{"State":"Pending"}])", true, 84, false},
        {"no task queue", R"({"EnableOmbrixQueuedUpdates":true})", R"([{"State":"Pending"}])", false, 85, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        patchPage(kSettingsPage, row.settings);
        setQueue(row.entries);
        rebuildFacade(false, row.redfish);
        if (row.state != 0) {
            // Fatal, because the class expected below rests on this state. The call also has the
            // effect the row needs: it is what computes the state that the factory then reads.
            ASSERT_EQ(controllerSide().checkQueuedUpdateMode(), row.state);
        }
        // The context is outside task-queue mode in every row, so the class follows the
        // controller's computed state and not that flag.
        const E head = build(CMD_STATUS, {{"serversettings", ""}}, false);
        if (row.taskQueueStatus) {
            // Proves the class too: get() throws unless the head is exactly the class named.
            EXPECT_TRUE(get(head, EXECUTOR_MEMBER(CVelmoraStatusCommandExecutor, m_serverSettingsFlag)));
            EXPECT_TRUE(get(head, EXECUTOR_MEMBER(CVelmoraStatusCommandExecutor, m_offlineFlag)));
        } else {
            EXPECT_TRUE(get(head, EXECUTOR_MEMBER(CStatusCommandExecutor, m_serverSettingsFlag)));
        }
    }
}

TEST_F(Factory, ActivateInTaskQueueModeAsksTheQueueForAnOperatingSystemAdministrator)
{
    struct Row
    {
        const char* requestor;
        bool taskQueue;
        bool allowed;
    };
    // The task-queue executor of this build answers that no activation is due.
    const Row rows[] = {
        {"os administrator", true, false},
        {"ZQTrovane", true, true},
        {"OS Administrator", false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.requestor);
        // Stored before the build because the answer is settled there and kept in the executor.
        // "os administrator" is refused in task-queue mode; the same requestor outside it, or
        // another one inside it, is allowed.
        store().setString(CJsonInterface::NUVDataDocument, QStringLiteral("OperationRequestor"),
                          QString::fromUtf8(row.requestor));
        const E head = build(CMD_ACTIVATE, {}, row.taskQueue);
        EXPECT_EQ(get(head, EXECUTOR_MEMBER(CRebootCommandExecutor, m_activationAllowed)), row.allowed);
        EXPECT_EQ(get(head, EXECUTOR_MEMBER(CRebootCommandExecutor, m_taskQueueFlag)), row.taskQueue);
    }
}

TEST_F(Factory, TheBackupExportIsQuietAndNamesItsFile)
{
    const QString work = gWorkDir.canonicalPath();
    // canonicalPath() is empty for a directory that does not exist, and the expected paths below
    // would then begin at the root.
    ASSERT_FALSE(work.isEmpty());
    struct Row
    {
        const char* fileName;
        QString path;
        bool service, first, second;
    };
    // The first row lands in the vital directory, the others in the work directory. A relative
    // part is kept as written: "../config/..." is appended to the work path without being
    // resolved.
    const Row rows[] = {
        {"backup_cfg.dat", nuvtest::rootPath("/opt/nuv/vital/backup_cfg.dat"), false, true, false},
        {"BACKUP_CFG.DAT", work + QStringLiteral("/BACKUP_CFG.DAT"), true, false, true},
        {"../config/backup_cfg_installing.dat", work + QStringLiteral("/../config/backup_cfg_installing.dat"), false,
         true, true},
        {"backup_cfg_selfupdate.dat", work + QStringLiteral("/backup_cfg_selfupdate.dat"), true, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fileName);
        const E backup = CCommandExecutorFactory::createBackupExportExecutor(
            row.service, row.first, QString::fromUtf8(row.fileName), &facade(), row.second);
        EXPECT_EQ(backup->isServiceFlag(), row.service);
        // No argument asks for this; the export is quiet in every row, whichever flags are passed.
        EXPECT_TRUE(backup->isQuietFlag());
        EXPECT_EQ(backup->metadataInterface(), &facade());
        EXPECT_EQ(get(backup, EXECUTOR_MEMBER(CExportConfigCommandExecutor, m_firstExportFlag)), row.first);
        EXPECT_EQ(get(backup, EXECUTOR_MEMBER(CExportConfigCommandExecutor, m_secondExportFlag)), row.second);
        const HIntentList list = get(backup, EXECUTOR_MEMBER(CExportConfigCommandExecutor, m_parameters));
        // Fatal, because first() on an empty list is undefined.
        ASSERT_EQ(list.size(), 1);
        bool found = false;
        EXPECT_EQ(list.first()->getString(QStringLiteral("parameter_name"), found), QStringLiteral("FILENAME"));
        EXPECT_EQ(list.first()->getString(QStringLiteral("parameter_value"), found), row.path);
    }

    // A work directory that is not there yet still names the file inside it, not at the
    // file system's root.
    const QString missing = nuvtest::rootPath("/opt/nuv/tmp/not-made");
    // With the directory absent, canonicalPath() would give an empty string and the file would
    // become "/x.dat". The expected name therefore starts from the path exactly as it was set.
    gWorkDir.setPath(missing);
    const E backup =
        CCommandExecutorFactory::createBackupExportExecutor(false, true, QStringLiteral("x.dat"), &facade(), true);
    bool found = false;
    EXPECT_EQ(get(backup, EXECUTOR_MEMBER(CExportConfigCommandExecutor, m_parameters))
                  .first()
                  ->getString(QStringLiteral("parameter_value"), found),
              missing + QStringLiteral("/x.dat"));
}

TEST_F(Factory, EveryCallBuildsItsOwnChainThatLivesAsLongAsItsHolder)
{
    // One context serves all the calls, so any object found shared between two chains would have
    // to come from the factory.
    const CExecutorFactoryContext shared = context(false);
    E first;
    E second;
    ASSERT_TRUE(CCommandExecutorFactory::createExecutor(shared, CMD_SET, {}, first, false));
    ASSERT_TRUE(CCommandExecutorFactory::createExecutor(shared, CMD_SET, {}, second, false));
    ASSERT_NE(first, second);
    // The member pointers are kept because each is applied to both chains.
    const auto backup = EXECUTOR_MEMBER(CSetCommandExecutor, m_backupExportExecutor);
    const auto registerExecutor = EXECUTOR_MEMBER(CSetCommandExecutor, m_registerExecutor);
    EXPECT_NE(get(first, backup), get(second, backup));
    EXPECT_NE(get(first, registerExecutor), get(second, registerExecutor));

    // Weak pointers watch the backups without owning them; a strong copy would keep them alive and
    // spoil the checks after reset().
    const QWeakPointer<CCommandExecutor> firstBackup = get(first, backup);
    const QWeakPointer<CCommandExecutor> secondBackup = get(second, backup);
    first.reset();
    // The backup goes with its chain, so neither the factory nor a cycle inside the chain holds on
    // to it, and the second chain is untouched.
    EXPECT_TRUE(firstBackup.isNull());
    EXPECT_FALSE(secondBackup.isNull());

    // A new result replaces what the caller's pointer held.
    const QWeakPointer<CCommandExecutor> old = second;
    // Reuses a pointer that still owns a "SET" chain. On success the assignment releases the old
    // head, and its backup companion falls with it.
    ASSERT_TRUE(CCommandExecutorFactory::createExecutor(shared, CMD_HELP, {}, second, false));
    EXPECT_TRUE(old.isNull());
    EXPECT_TRUE(secondBackup.isNull());
}
