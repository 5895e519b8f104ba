// Every command id builds its chain: the head's class, each companion's class and
// flags, and the objects the executors of one chain share.
#include "factorytest.h"

#include "caddcertificatecommandexecutor.h"
#include "cclearombrixcredscommandexecutor.h"
#include "cclearstagingdirectorycommandexecutor.h"
#include "cconfigurecommandexecutor.h"
#include "ccreateappaccountcommandexecutor.h"
#include "cdeleteappaccountcommandexecutor.h"
#include "cdeletecertificatecommandexecutor.h"
#include "cderegistercommandexecutor.h"
#include "cexportconfigcommandexecutor.h"
#include "chelpcommandexecutor.h"
#include "chighsecurityofflinedeploycommandexecutor.h"
#include "cimportconfigcommandexecutor.h"
#include "cimportconfigfromwpkcommandexecutor.h"
#include "cimportkeyscommandexecutor.h"
#include "cinstallcommandexecutor.h"
#include "cinstallfinishcommandexecutor.h"
#include "cisselfupdatecommandexecutor.h"
#include "combrixqueuedupdateexecutor.h"
#include "commandid.h"
#include "crebootcommandexecutor.h"
#include "crecovercommandexecutor.h"
#include "cregistercommandexecutor.h"
#include "cregisterprovidercommandexecutor.h"
#include "cschedulecommandexecutor.h"
#include "csecurityutilitylinux.h"
#include "csetcommandexecutor.h"
#include "cstagecommandexecutor.h"
#include "cstartcommandexecutor.h"
#include "cstatuscommandexecutor.h"
#include "cstopcommandexecutor.h"
#include "cvelmorastatuscommandexecutor.h"
#include "cverifycommandexecutor.h"
#include "cversioncommandexecutor.h"
#include "czqtoolslinuxservicemanager.h"
#include "nuvtest.h"

#include <QCoreApplication>

#include <functional>

using namespace factorytest;

namespace {

// The first argument must be the class that declares the member. &Peek::name has the type of the
// declaring class, so naming an inherited member would make get() deduce the base class and throw
// for the derived executor.
#define M_(Class, name) EXECUTOR_MEMBER(Class, name)

// Flattens a recorded list into "name=value" strings, so that one comparison covers the names, the
// values, their order and their count. A parameter with an empty value keeps its equals sign:
// {"ImportEverything", ""} becomes "ImportEverything=".
QStringList names(const HIntentList& list)
{
    QStringList out;
    bool found = false;
    for (const HSharedPtr& entry : list) {
        out << entry->getString(QStringLiteral("parameter_name"), found) + QLatin1Char('=') +
                   entry->getString(QStringLiteral("parameter_value"), found);
    }
    return out;
}

// Each helper takes an executor with the flag values expected of it and walks down to its
// companions through their protected members. Several return the service manager or verifier they
// met, so the caller can prove that two branches of a chain hold the same object and not merely
// similar ones. A wrong class makes get() throw and ends the row, while a wrong flag is recorded
// and checking goes on.
class Chains : public FactoryTest
{
protected:
    // The clear-staging executor with these flags.
    void clearStaging(const E& e, bool companion, bool taskQueue)
    {
        // The expected quiet flag comes from the fixture and not from an argument, so a row can
        // switch it on once and have the whole tree below its head checked against it.
        expectContextFlags(e, m_quiet);
        // Tells the two uses of the class apart: clear for the head that CLEARSTAGING builds, set
        // where a stage or queued-update executor owns it.
        EXPECT_EQ(get(e, M_(CClearStagingDirectoryCommandExecutor, m_companionFlag)), companion);
        // This does not simply repeat the context's mode. The CLEARSTAGING row is built in
        // task-queue mode and still expects false, while the companion of STAGE in the same mode
        // expects true.
        EXPECT_EQ(get(e, M_(CClearStagingDirectoryCommandExecutor, m_taskQueueFlag)), taskQueue);
    }
    void reboot(const E& e, bool confirmation, bool taskQueue)
    {
        expectContextFlags(e, m_quiet);
        // For ACTIVATE this is true unless FORCE is the first parameter. Below a deploy head it is
        // true for DEPLOY and false for DEPLOYREBOOT, and below the queued-update head it is
        // false.
        EXPECT_EQ(get(e, M_(CRebootCommandExecutor, m_confirmationFlag)), confirmation);
        EXPECT_EQ(get(e, M_(CRebootCommandExecutor, m_taskQueueFlag)), taskQueue);
    }
    // The stage executor on its own clear-staging companion; answers its verifier.
    CSecurityUtilitySharedPtr stage(const E& e, bool offline, bool taskQueue, bool clearStagingTaskQueue)
    {
        expectContextFlags(e, m_quiet);
        EXPECT_EQ(get(e, M_(CStageCommandExecutor, m_rvxAdapter)), adapterPointer());
        // Passed in because it need not equal the context's offline flag, which is set: STAGE
        // expects true, but the stage executor under DEPLOYREBOOT expects false.
        EXPECT_EQ(get(e, M_(CStageCommandExecutor, m_offlineFlag)), offline);
        EXPECT_EQ(get(e, M_(CStageCommandExecutor, m_taskQueueFlag)), taskQueue);
        // The stage executor and its companion each hold a task-queue flag of their own, hence the
        // two arguments. A chain that handed the mode to one of them and not the other would fail
        // here.
        clearStaging(get(e, M_(CStageCommandExecutor, m_clearStagingExecutor)), true, clearStagingTaskQueue);
        const CSecurityUtilitySharedPtr verifier = get(e, M_(CStageCommandExecutor, m_securityUtility));
        // dynamic_cast gives null for an empty pointer as well as for another implementation, so
        // this one check covers both.
        EXPECT_NE(dynamic_cast<CSecurityUtilityLinux*>(verifier.data()), nullptr);
        return verifier;
    }
    CZQToolsServiceManagerSharedPtr start(const E& e, bool taskQueue)
    {
        expectContextFlags(e, m_quiet);
        EXPECT_EQ(get(e, M_(CStartCommandExecutor, m_rvxAdapter)), adapterPointer());
        EXPECT_EQ(get(e, M_(CStartCommandExecutor, m_taskQueueFlag)), taskQueue);
        // Copying the shared pointer keeps the identity of the manager. The callers compare the
        // returned pointer with their own, and that compares object addresses.
        const CZQToolsServiceManagerSharedPtr manager = get(e, M_(CStartCommandExecutor, m_serviceManager));
        EXPECT_NE(dynamic_cast<CZQToolsLinuxServiceManager*>(manager.data()), nullptr);
        return manager;
    }
    CZQToolsServiceManagerSharedPtr stop(const E& e)
    {
        expectContextFlags(e, m_quiet);
        EXPECT_EQ(get(e, M_(CStopCommandExecutor, m_rvxAdapter)), adapterPointer());
        const CZQToolsServiceManagerSharedPtr manager = get(e, M_(CStopCommandExecutor, m_serviceManager));
        EXPECT_NE(dynamic_cast<CZQToolsLinuxServiceManager*>(manager.data()), nullptr);
        return manager;
    }
    // Register on a start companion, both on one manager; answers it.
    CZQToolsServiceManagerSharedPtr registerService(const E& e, bool direct, bool noStart, bool startTaskQueue)
    {
        expectContextFlags(e, m_quiet);
        EXPECT_EQ(get(e, M_(CRegisterCommandExecutor, m_directFlag)), direct);
        // The start companion is examined below even when this flag is set, so the flag does not
        // stand for an absent companion: the deploy chain has it set and still carries a start
        // executor.
        EXPECT_EQ(get(e, M_(CRegisterCommandExecutor, m_noStartFlag)), noStart);
        // Qt answers with the path of the running program, which here is the test binary. The
        // expectation is therefore computed in the same process and not written down as a fixed
        // path.
        EXPECT_EQ(get(e, M_(CRegisterCommandExecutor, m_programPath)), QCoreApplication::applicationFilePath());
        const CZQToolsServiceManagerSharedPtr manager = get(e, M_(CRegisterCommandExecutor, m_serviceManager));
        // start() checks the companion and hands back its manager. If the factory made a second
        // manager for it, the flags would still match and only this comparison would fail.
        EXPECT_EQ(start(get(e, M_(CRegisterCommandExecutor, m_startExecutor)), startTaskQueue), manager);
        return manager;
    }
    CZQToolsServiceManagerSharedPtr deregisterService(const E& e, bool provider, bool installer)
    {
        expectContextFlags(e, m_quiet);
        // Set when DEREGISTER is the head, clear when the executor is a companion of verify or
        // "SET". The two uses are otherwise built alike, so this flag is what separates them.
        EXPECT_EQ(get(e, M_(CDeregisterCommandExecutor, m_providerFlag)), provider);
        // True in just one row, the one that passes installer to build(); it comes from that
        // separate argument and not from a parameter of the command.
        EXPECT_EQ(get(e, M_(CDeregisterCommandExecutor, m_installerFlag)), installer);
        EXPECT_EQ(get(e, M_(CDeregisterCommandExecutor, m_rvxAdapter)), adapterPointer());
        const CZQToolsServiceManagerSharedPtr manager = get(e, M_(CDeregisterCommandExecutor, m_serviceManager));
        // The stop companion has to hold the manager of its owner, as the start companion does in
        // registerService().
        EXPECT_EQ(stop(get(e, M_(CDeregisterCommandExecutor, m_stopExecutor))), manager);
        return manager;
    }
    CZQToolsServiceManagerSharedPtr verify(const E& e, bool deploy, bool force)
    {
        expectContextFlags(e, m_quiet);
        // True for the verify executor inside a deploy chain, false for the one that VERIFY or
        // recovery uses.
        EXPECT_EQ(get(e, M_(CVerifyCommandExecutor, m_deployFlag)), deploy);
        EXPECT_EQ(get(e, M_(CVerifyCommandExecutor, m_forceflag)), force);
        const CZQToolsServiceManagerSharedPtr manager = get(e, M_(CVerifyCommandExecutor, m_serviceManager));
        // Checks two more levels at once: deregisterService() descends to the stop executor, so
        // verify, deregister and stop are all shown to hold one manager.
        EXPECT_EQ(deregisterService(get(e, M_(CVerifyCommandExecutor, m_deregisterExecutor)), false, false), manager);
        return manager;
    }
    // The update manager's deploy chain under its head.
    void deployChain(const E& e, bool stageOffline, bool confirmation, bool rebootFlag, bool installOffline)
    {
        expectContextFlags(e, m_quiet);
        EXPECT_EQ(get(e, M_(CInstallCommandExecutor, m_rvxAdapter)), adapterPointer());
        EXPECT_EQ(get(e, M_(CInstallCommandExecutor, m_rvxInterface)), &controllerSide());
        // Opposite to the confirmation argument in every chain checked here: DEPLOY expects no
        // reboot flag with confirmation, DEPLOYREBOOT expects the flag without it.
        EXPECT_EQ(get(e, M_(CInstallCommandExecutor, m_rebootFlag)), rebootFlag);
        EXPECT_EQ(get(e, M_(CInstallCommandExecutor, m_offlineFlag)), installOffline);
        // Both task-queue arguments are false because a deploy command in task-queue mode gets a
        // different head, which taskQueueChain() checks. An install executor thus carries no
        // queue-mode stage step.
        const CSecurityUtilitySharedPtr verifier =
            stage(get(e, M_(CInstallCommandExecutor, m_stageExecutor)), stageOffline, false, false);
        // Staging and installing must use one verifier object; two separate ones of the same class
        // would pass the type check in stage() but not this comparison.
        EXPECT_EQ(get(e, M_(CInstallCommandExecutor, m_securityUtility)), verifier);
        reboot(get(e, M_(CInstallCommandExecutor, m_rebootExecutor)), confirmation, false);
        // Here register is expected with direct and noStart both set, unlike REGISTER as a head,
        // where both are clear. Its manager is kept for the comparison with the verify branch.
        const CZQToolsServiceManagerSharedPtr manager =
            registerService(get(e, M_(CInstallCommandExecutor, m_registerExecutor)), true, true, false);
        // Joins the two branches. Since registerService() covers register and start, and verify()
        // covers verify, deregister and stop, equality here means all five executors hold one
        // manager.
        EXPECT_EQ(verify(get(e, M_(CInstallCommandExecutor, m_verifyExecutor)), true, false), manager);
    }
    // The controller task-queue chain under its head.
    void taskQueueChain(const E& e, bool rebootAllowed, bool offline, const char* returnCode)
    {
        expectContextFlags(e, m_quiet);
        EXPECT_EQ(get(e, M_(COmbrixQueuedUpdateExecutor, m_rvxAdapter)), adapterPointer());
        EXPECT_EQ(get(e, M_(COmbrixQueuedUpdateExecutor, m_rebootAllowedFlag)), rebootAllowed);
        EXPECT_EQ(get(e, M_(COmbrixQueuedUpdateExecutor, m_offlineFlag)), offline);
        // An empty expected code also matches a null QString, because Qt's comparison treats the
        // two as equal. The rows with "" therefore say that no code was recorded, not how that is
        // stored.
        EXPECT_EQ(get(e, M_(COmbrixQueuedUpdateExecutor, m_returnCode)), QString::fromUtf8(returnCode));
        // Unlike in the install chain, both companions of this head carry the task-queue flag.
        clearStaging(get(e, M_(COmbrixQueuedUpdateExecutor, m_clearStagingExecutor)), true, true);
        // Confirmation stays false even where rebootAllowed is true, so the permission to reboot
        // lives in the head's own flag and not in the reboot companion.
        reboot(get(e, M_(COmbrixQueuedUpdateExecutor, m_rebootExecutor)), false, true);
        EXPECT_NE(
            dynamic_cast<CSecurityUtilityLinux*>(get(e, M_(COmbrixQueuedUpdateExecutor, m_securityUtility)).data()),
            nullptr);
    }
    // "SET" with its mode-change companions and the settings backup.
    void setChain(const E& e, bool importFlag, const QStringList& parameterNames)
    {
        expectContextFlags(e, m_quiet);
        EXPECT_EQ(get(e, M_(CSetCommandExecutor, m_importFlag)), importFlag);
        EXPECT_EQ(get(e, M_(CSetCommandExecutor, m_programPath)), QCoreApplication::applicationFilePath());
        // The list is compared in full, so a parameter that was dropped, renamed or reordered on
        // its way into the executor fails the row.
        EXPECT_EQ(names(get(e, M_(CSetCommandExecutor, m_parameters))), parameterNames);
        // The start companion's task-queue flag is read from the fixture and not from an argument.
        // The loop sets m_taskQueue from the row first, which is why one call serves "SET" in both
        // modes.
        const CZQToolsServiceManagerSharedPtr manager =
            registerService(get(e, M_(CSetCommandExecutor, m_registerExecutor)), false, false, m_taskQueue);
        // The register and deregister branches must share a manager as well, although each is a
        // companion of its own.
        EXPECT_EQ(deregisterService(get(e, M_(CSetCommandExecutor, m_deregisterExecutor)), false, false), manager);
        const E backup = get(e, M_(CSetCommandExecutor, m_backupExportExecutor));
        // Quiet is expected here whatever m_quiet holds: the backup that accompanies "SET" is
        // quiet even when its owner is not.
        expectContextFlags(backup, true);
        // The first flag set and the second clear mark this export as the backup; the executor
        // that EXPORTCONFIG builds has both clear.
        EXPECT_TRUE(get(backup, M_(CExportConfigCommandExecutor, m_firstExportFlag)));
        EXPECT_FALSE(get(backup, M_(CExportConfigCommandExecutor, m_secondExportFlag)));
        EXPECT_EQ(names(get(backup, M_(CExportConfigCommandExecutor, m_parameters))),
                  QStringList{QStringLiteral("FILENAME=") + nuvtest::rootPath("/opt/nuv/vital/backup_cfg.dat")});
    }

    // Expected quiet flag of the chain being checked. It is set by the row whose command turns
    // quiet on and cleared before each row.
    bool m_quiet = false;
    // Mode of the row being checked, needed by setChain() alone; the other helpers get their
    // expected flags as arguments.
    bool m_taskQueue = false;
};

// One command line with its check. The flag for the installer stands last with a default value, so
// rows that do not need it can leave it out of their braces.
struct Row
{
    const char* what;
    int id;
    Params params;
    bool taskQueue;
    // Runs on the freshly built head. The lambdas capture the fixture, so they can call the
    // helpers and change m_quiet.
    std::function<void(const E&)> check;
    bool installer = false;
};

} // namespace

// Builds each row in turn through build() and hands the head to the row's check. Rows for one id
// differ in mode or parameters, because these can change the class of the head and not just its
// flags: DEPLOY gives an install, a queued-update or a high-security executor.
TEST_F(Chains, EveryCommandIdBuildsItsChain)
{
    const QStringList none;
    const Row rows[] = {
        {"HELP", CMD_HELP, {}, false, [this](const E& e) { (void)as<CHelpCommandExecutor>(e); }},
        {"STATUS before any queued-update state",
         CMD_STATUS,
         {},
         false,
         [this](const E& e) {
             // The row's name matters: nothing in this test computes a queued-update state, so the
             // plain status class is expected. The other class needs a computed state and has a
             // test of its own.
             EXPECT_TRUE(get(e, M_(CStatusCommandExecutor, m_offlineFlag)));
             EXPECT_FALSE(get(e, M_(CStatusCommandExecutor, m_serverSettingsFlag)));
         }},
        {"STATUS serversettings",
         CMD_STATUS,
         {{"SERVERSETTINGS", ""}},
         false,
         [this](const E& e) { EXPECT_TRUE(get(e, M_(CStatusCommandExecutor, m_serverSettingsFlag))); }},
        {"STAGE", CMD_STAGE, {}, false, [this](const E& e) { stage(e, true, false, false); }},
        {"STAGE in task-queue mode", CMD_STAGE, {}, true, [this](const E& e) { stage(e, true, true, true); }},
        {"DEPLOY", CMD_DEPLOY, {}, false, [this](const E& e) { deployChain(e, true, true, false, true); }},
        {"DEPLOY in task-queue mode",
         CMD_DEPLOY,
         {{"NOAUTOVERIFY", ""}},
         true,
         [this](const E& e) { taskQueueChain(e, false, true, ""); }},
        {"DEPLOY offlinehighsecurity",
         CMD_DEPLOY,
         {{"NOAUTOVERIFY", ""}, {"OFFLINEHIGHSECURITY", ""}},
         true,
         [this](const E& e) {
             // The parameter outranks the mode. The context is in task-queue mode, yet
             // OFFLINEHIGHSECURITY in second place selects this class in place of the
             // queued-update executor.
             expectContextFlags(e);
             EXPECT_TRUE(get(e, M_(CHighSecurityOfflineDeployCommandExecutor, m_offlineFlag)));
         }},
        {"DEPLOYREBOOT",
         CMD_DEPLOYREBOOT,
         {},
         false,
         [this](const E& e) { deployChain(e, false, false, true, false); }},
        {"DEPLOYREBOOT in task-queue mode",
         CMD_DEPLOYREBOOT,
         {},
         true,
         [this](const E& e) { taskQueueChain(e, true, false, ""); }},
        {"SET",
         CMD_SET,
         {{"MODE", "autostage"}},
         false,
         [this](const E& e) { setChain(e, false, {QStringLiteral("MODE=autostage")}); }},
        {"SET in task-queue mode",
         CMD_SET,
         {{"MODE", "autostage"}},
         true,
         [this](const E& e) { setChain(e, false, {QStringLiteral("MODE=autostage")}); }},
        {"IMPORTCONFIG importeverything",
         CMD_IMPORTCONFIG,
         {{"FILENAME", "/x"}, {"ImportEverything", ""}},
         false,
         [this](const E& e) {
             expectContextFlags(e);
             // The row spells the name in mixed case, and the flag is still expected.
             EXPECT_TRUE(get(e, M_(CImportConfigCommandExecutor, m_importEverythingFlag)));
             EXPECT_TRUE(get(e, M_(CImportConfigCommandExecutor, m_offlineFlag)));
             const QStringList list{QStringLiteral("FILENAME=/x"), QStringLiteral("ImportEverything=")};
             // Recognising ImportEverything does not consume it: both entries remain in the list.
             EXPECT_EQ(names(get(e, M_(CImportConfigCommandExecutor, m_parameters))), list);
             // The nested "SET" gets the same unfiltered list as its owner, with the import flag
             // set, and brings its full set of companions including the backup export.
             setChain(get(e, M_(CImportConfigCommandExecutor, m_setExecutor)), true, list);
         }},
        {"IMPORTCONFIG",
         CMD_IMPORTCONFIG,
         {{"FILENAME", "/x"}},
         false,
         [this](const E& e) { EXPECT_FALSE(get(e, M_(CImportConfigCommandExecutor, m_importEverythingFlag))); }},
        {"EXPORTCONFIG",
         CMD_EXPORTCONFIG,
         {{"FILENAME", "/y"}},
         false,
         [this](const E& e) {
             expectContextFlags(e);
             EXPECT_FALSE(get(e, M_(CExportConfigCommandExecutor, m_firstExportFlag)));
             EXPECT_FALSE(get(e, M_(CExportConfigCommandExecutor, m_secondExportFlag)));
             EXPECT_EQ(names(get(e, M_(CExportConfigCommandExecutor, m_parameters))),
                       QStringList{QStringLiteral("FILENAME=/y")});
         }},
        {"REGISTER", CMD_REGISTER, {}, false, [this](const E& e) { registerService(e, false, false, false); }},
        {"REGISTER in task-queue mode",
         CMD_REGISTER,
         {},
         true,
         [this](const E& e) { registerService(e, false, false, true); }},
        {"DEREGISTER", CMD_DEREGISTER, {}, false, [this](const E& e) { deregisterService(e, true, false); }},
        {"DEREGISTER from the installer",
         CMD_DEREGISTER,
         {},
         false,
         [this](const E& e) { deregisterService(e, true, true); },
         true},
        {"CLEARSTAGING", CMD_CLEARSTAGING, {}, true, [this](const E& e) { clearStaging(e, false, false); }},
        {"ACTIVATE", CMD_ACTIVATE, {}, false, [this](const E& e) { reboot(e, true, false); }},
        {"ACTIVATE force", CMD_ACTIVATE, {{"FORCE", ""}}, false, [this](const E& e) { reboot(e, false, false); }},
        {"ACTIVATE force not first",
         CMD_ACTIVATE,
         {{"X", ""}, {"force", ""}},
         false,
         [this](const E& e) { reboot(e, true, false); }},
        {"ACTIVATE in task-queue mode", CMD_ACTIVATE, {}, true, [this](const E& e) { reboot(e, true, true); }},
        {"STOP", CMD_STOP, {}, false, [this](const E& e) { stop(e); }},
        {"START", CMD_START, {}, false, [this](const E& e) { start(e, false); }},
        {"START in task-queue mode", CMD_START, {}, true, [this](const E& e) { start(e, true); }},
        {"VERSION short",
         CMD_VERSION,
         {{"SHORT", ""}},
         false,
         [this](const E& e) {
             // SHORT counts in first place only; the next row puts another parameter before it and
             // expects the flag clear.
             expectContextFlags(e);
             EXPECT_TRUE(get(e, M_(CVersionCommandExecutor, m_shortOutputFlag)));
         }},
        {"VERSION short not first",
         CMD_VERSION,
         {{"X", ""}, {"SHORT", ""}},
         false,
         [this](const E& e) { EXPECT_FALSE(get(e, M_(CVersionCommandExecutor, m_shortOutputFlag))); }},
        {"DEPLOYFINISH",
         CMD_DEPLOYFINISH,
         {},
         false,
         [this](const E& e) {
             expectContextFlags(e);
             EXPECT_EQ(get(e, M_(CInstallFinishCommandExecutor, m_rvxAdapter)), adapterPointer());
             EXPECT_EQ(get(e, M_(CInstallFinishCommandExecutor, m_rvxInterface)), &controllerSide());
             // "1" is the code assumed when the command brings none; the next row shows that
             // NUVRETURNCODE replaces it with "96".
             EXPECT_EQ(get(e, M_(CInstallFinishCommandExecutor, m_returnCode)), QStringLiteral("1"));
             EXPECT_TRUE(get(e, M_(CInstallFinishCommandExecutor, m_initialisationFlag)));
             EXPECT_FALSE(get(e, M_(CInstallFinishCommandExecutor, m_secondFlag)));
             // False although the context's offline flag is set, so the value is fixed by the
             // command and not passed through.
             EXPECT_FALSE(get(e, M_(CInstallFinishCommandExecutor, m_offlineFlag)));
             const E deploy = get(e, M_(CInstallFinishCommandExecutor, m_deployExecutor));
             // The nested deploy has the same shape as the one DEPLOYREBOOT builds: no
             // confirmation, reboot flag set, offline clear in both the stage and the install
             // executor.
             deployChain(deploy, false, false, true, false);
             // The deploy executor's reboot, register and verify are the head's own.
             EXPECT_EQ(get(e, M_(CInstallFinishCommandExecutor, m_rebootExecutor)),
                       get(deploy, M_(CInstallCommandExecutor, m_rebootExecutor)));
             EXPECT_EQ(get(e, M_(CInstallFinishCommandExecutor, m_registerExecutor)),
                       get(deploy, M_(CInstallCommandExecutor, m_registerExecutor)));
             EXPECT_EQ(get(e, M_(CInstallFinishCommandExecutor, m_verifyExecutor)),
                       get(deploy, M_(CInstallCommandExecutor, m_verifyExecutor)));
             expectContextFlags(get(e, M_(CInstallFinishCommandExecutor, m_registerProviderExecutor)));
             (void)as<CRegisterProviderCommandExecutor>(
                 get(e, M_(CInstallFinishCommandExecutor, m_registerProviderExecutor)));
         }},
        {"DEPLOYFINISH nuvreturncode",
         CMD_DEPLOYFINISH,
         {{"NUVRETURNCODE", "96"}},
         false,
         [this](const E& e) {
             // The code stays text from parameter to member, so "96" is compared as a string.
             EXPECT_EQ(get(e, M_(CInstallFinishCommandExecutor, m_returnCode)), QStringLiteral("96"));
         }},
        {"DEPLOYFINISH in task-queue mode",
         CMD_DEPLOYFINISH,
         {{"nuvreturncode", "96"}},
         true,
         [this](const E& e) { taskQueueChain(e, false, false, "96"); }},
        {"DEPLOYFINISH in task-queue mode without a code",
         CMD_DEPLOYFINISH,
         {},
         true,
         [this](const E& e) { taskQueueChain(e, false, false, "1"); }},
        {"VERIFY force anywhere",
         CMD_VERIFY,
         {{"X", ""}, {"FORCE", ""}},
         false,
         [this](const E& e) { verify(e, false, true); }},
        {"VERIFY", CMD_VERIFY, {}, false, [this](const E& e) { verify(e, false, false); }},
        {"recovery",
         CMD_RECOVER,
         {},
         false,
         [this](const E& e) {
             expectContextFlags(e);
             EXPECT_EQ(get(e, M_(CRecoverCommandExecutor, m_rvxAdapter)), adapterPointer());
             // Recovery wraps a finish executor, which in turn wraps a deploy executor, so the
             // class checks go three levels down.
             const E finish = get(e, M_(CRecoverCommandExecutor, m_deployFinishExecutor));
             deployChain(get(finish, M_(CInstallFinishCommandExecutor, m_deployExecutor)), false, false, true, false);
             // The digit, not the character of code 1; no initialisation, no automatic verification.
             EXPECT_EQ(get(finish, M_(CInstallFinishCommandExecutor, m_returnCode)), QStringLiteral("1"));
             EXPECT_FALSE(get(finish, M_(CInstallFinishCommandExecutor, m_initialisationFlag)));
             EXPECT_FALSE(get(finish, M_(CInstallFinishCommandExecutor, m_secondFlag)));
             EXPECT_FALSE(get(finish, M_(CInstallFinishCommandExecutor, m_offlineFlag)));
             // This verify executor cannot be the one inside the deploy chain: deployChain() above
             // requires the deploy flag set there, and here it must be clear. Under DEPLOYFINISH
             // the two are one object.
             verify(get(finish, M_(CInstallFinishCommandExecutor, m_verifyExecutor)), false, false);
         }},
        {"ISSELFUPDATE",
         CMD_ISSELFUPDATE,
         {},
         false,
         [this](const E& e) {
             expectContextFlags(e);
             (void)as<CIsSelfUpdateCommandExecutor>(e);
         }},
        {"CONFIGURE serversettings",
         CMD_CONFIGURE,
         {{"OPTIONS", "a"}, {"serversettings", ""}},
         false,
         [this](const E& e) {
             expectContextFlags(e);
             EXPECT_EQ(get(e, M_(CConfigureCommandExecutor, m_rvxInterface)), &controllerSide());
             EXPECT_EQ(get(e, M_(CConfigureCommandExecutor, m_rvxAdapter)), adapterPointer());
             EXPECT_TRUE(get(e, M_(CConfigureCommandExecutor, m_offlineFlag)));
             // The option is found in second place and in lower case.
             EXPECT_TRUE(get(e, M_(CConfigureCommandExecutor, m_serverSettingsFlag)));
             // Both parameters stay in the list, so the option that set the flag is also still
             // handed on.
             EXPECT_EQ(names(get(e, M_(CConfigureCommandExecutor, m_parameters))).size(), 2);
         }},
        {"schedule",
         CMD_SCHEDULE,
         {},
         false,
         [this](const E& e) {
             expectContextFlags(e);
             EXPECT_TRUE(get(e, M_(CScheduleCommandExecutor, m_offlineFlag)));
             const E deploy = get(e, M_(CScheduleCommandExecutor, m_deployExecutor));
             // No mode is stored for this row, and the reboot flag is expected clear.
             deployChain(deploy, true, true, false, true);
             // The schedule executor can stage on its own or deploy; both paths must go through
             // one stage executor, not two copies.
             EXPECT_EQ(get(e, M_(CScheduleCommandExecutor, m_stageExecutor)),
                       get(deploy, M_(CInstallCommandExecutor, m_stageExecutor)));
         }},
        {"IMPORTKEYS",
         CMD_IMPORTKEYS,
         {{"DIRECTORY", "/k"}},
         false,
         [this](const E& e) {
             expectContextFlags(e);
             EXPECT_EQ(get(e, M_(CImportKeysCommandExecutor, m_rvxInterface)), &controllerSide());
             EXPECT_NE(
                 dynamic_cast<CSecurityUtilityLinux*>(get(e, M_(CImportKeysCommandExecutor, m_securityUtility)).data()),
                 nullptr);
             EXPECT_EQ(names(get(e, M_(CImportKeysCommandExecutor, m_parameters))),
                       QStringList{QStringLiteral("DIRECTORY=/k")});
         }},
        {"IMPORTCONFIGFROMWPK, quiet throughout",
         CMD_IMPORTCONFIGFROMWPK,
         {},
         false,
         [this](const E& e) {
             // Has to come before the first helper call, since the helpers read m_quiet. The
             // context was built with quiet clear, so the chain's quiet flag comes from the
             // command itself.
             m_quiet = true;
             expectContextFlags(e, true);
             EXPECT_EQ(get(e, M_(CImportConfigFromWPKCommandExecutor, m_rvxAdapter)), adapterPointer());
             EXPECT_EQ(get(e, M_(CImportConfigFromWPKCommandExecutor, m_rvxInterface)), &controllerSide());
             // The row passes no parameters, so the nested "SET" must hold an empty list while its
             // import flag is set.
             setChain(get(e, M_(CImportConfigFromWPKCommandExecutor, m_setExecutor)), true, {});
         }},
        {"controller queued update",
         CMD_OMBRIXQUEUEDUPDATE,
         {{"NUVRETURNCODE", "5"}},
         true,
         [this](const E& e) { taskQueueChain(e, false, false, "5"); }},
        {"controller queued update without a code",
         CMD_OMBRIXQUEUEDUPDATE,
         {},
         true,
         [this](const E& e) { taskQueueChain(e, false, false, ""); }},
        {"CLEAROMBRIXCREDS",
         CMD_CLEAROMBRIXCREDS,
         {},
         false,
         [this](const E& e) {
             expectContextFlags(e);
             (void)as<CClearOMBRIXCredsCommandExecutor>(e);
         }},
        {"ADDCERTIFICATE",
         CMD_ADDCERTIFICATE,
         {{"FILENAME", "/c"}},
         false,
         [this](const E& e) {
             expectContextFlags(e);
             EXPECT_EQ(get(e, M_(CAddCertificateCommandExecutor, m_rvxAdapter)), adapterPointer());
             EXPECT_EQ(names(get(e, M_(CAddCertificateCommandExecutor, m_parameters))),
                       QStringList{QStringLiteral("FILENAME=/c")});
         }},
        {"CLEARCERTIFICATE",
         CMD_CLEARCERTIFICATE,
         {},
         false,
         [this](const E& e) {
             EXPECT_EQ(get(e, M_(CDeleteCertificateCommandExecutor, m_rvxAdapter)), adapterPointer());
         }},
        {"DELETE", CMD_DELETE, {}, false, [this](const E& e) { (void)as<CDeleteAppAccountCommandExecutor>(e); }},
        {"CREATE, later values replace earlier ones",
         CMD_CREATE,
         {{"-U", "first"}, {"-p", "one"}, {"-u", "admin"}, {"-P", "two"}},
         false,
         [this](const E& e) {
             expectContextFlags(e);
             // Names match in either case and the last one wins: -U gives "first", then -u
             // overwrites it with "admin"; -p gives "one", then -P overwrites it with "two".
             EXPECT_EQ(get(e, M_(CCreateAppAccountCommandExecutor, m_userName)), QStringLiteral("admin"));
             EXPECT_EQ(get(e, M_(CCreateAppAccountCommandExecutor, m_password)), QStringLiteral("two"));
         }},
        {"CREATE without a user",
         CMD_CREATE,
         {{"-p", "secret"}},
         false,
         [this](const E& e) { EXPECT_TRUE(get(e, M_(CCreateAppAccountCommandExecutor, m_userName)).isEmpty()); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A row may have left the flag set. Without this reset the rows after the quiet one would
        // expect quiet chains and fail.
        m_quiet = false;
        m_taskQueue = row.taskQueue;
        // get() throws when an executor is absent or of another class. Catching it per row turns
        // that into one failure under the row's trace, and the remaining rows still run.
        try {
            row.check(build(row.id, row.params, row.taskQueue, row.installer));
        } catch (const std::exception& failure) {
            ADD_FAILURE() << failure.what();
        }
    }
}
