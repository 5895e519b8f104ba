/*
 * Turns a command id and its parameter list into an executor, complete with the companion
 * executors it is constructed with. createExecutor rejects unknown ids, settles the quiet flag and
 * hands context and parameters to a ChainBuilder, which makes the inner links first and passes
 * them on to the outer ones. The context's task-queue flag selects a different chain for the
 * deploy commands. Building has side effects: deploy and schedule commands can write the "Verify"
 * setting before their chain exists, and an activation may query the queue.
 */
#include "ccommandexecutorfactory.h"

#include "caddcertificatecommandexecutor.h"
#include "cclearombrixcredscommandexecutor.h"
#include "cclearstagingdirectorycommandexecutor.h"
#include "cconfigurecommandexecutor.h"
#include "ccreateappaccountcommandexecutor.h"
#include "cdeleteappaccountcommandexecutor.h"
#include "cdeletecertificatecommandexecutor.h"
#include "cderegistercommandexecutor.h"
#include "cexportconfigcommandexecutor.h"
#include "cglobal.h"
#include "chelpcommandexecutor.h"
#include "chighsecurityofflinedeploycommandexecutor.h"
#include "cimportconfigcommandexecutor.h"
#include "cimportconfigfromwpkcommandexecutor.h"
#include "cimportkeyscommandexecutor.h"
#include "cinstallcommandexecutor.h"
#include "cinstallfinishcommandexecutor.h"
#include "cisselfupdatecommandexecutor.h"
#include "clogger.h"
#include "cnuvmetadatainterface.h"
#include "combrixqueuedupdateexecutor.h"
#include "commandid.h"
#include "crebootcommandexecutor.h"
#include "crecovercommandexecutor.h"
#include "cregistercommandexecutor.h"
#include "cregisterprovidercommandexecutor.h"
#include "crootpath.h"
#include "crvxinterface.h"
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

#include <QCoreApplication>

#include <stdexcept>

namespace {

typedef CCommandExecutorSharedPtr Executor;

const char kZQNUV[] = "ZQNUV";
const char kVerify[] = "Verify";
// These two are the spellings that get stored. The parameter word is matched in any letter case,
// but the value written is one of these.
const char kAutoVerify[] = "autoVerify";
const char kNoAutoVerify[] = "noAutoVerify";

// Compares the whole text without regard to case: "FORCE" matches "force", "forced" does not.
bool sameWord(const QString& text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// A null parameter yields an empty string, which spares the helpers below their own null checks.
// The found flag is dropped, so callers get no signal whether the member existed.
QString member(const HSharedPtr& parameter, const char* name)
{
    bool found = false;
    return parameter.isNull() ? QString() : parameter->getString(QLatin1String(name), found);
}

QString parameterName(const HSharedPtr& parameter)
{
    return member(parameter, "parameter_name");
}

// An empty list gives an empty name, so a comparison with a word such as "force" simply fails.
QString firstParameterName(const HIntentList& parameters)
{
    return parameters.isEmpty() ? QString() : parameterName(parameters.first());
}

// Accepts the word at any position and stops at the first match; an empty list gives false.
// Commands that honour an option only in first place use firstParameterName() instead.
bool anyParameterNamed(const HIntentList& parameters, const char* word)
{
    for (const HSharedPtr& parameter : parameters) {
        if (sameWord(parameterName(parameter), word)) {
            return true;
        }
    }
    return false;
}

// The "nuvreturncode" value when it is the first parameter, else the fallback.
QString returnCodeText(const HIntentList& parameters, const QString& fallback)
{
    // Position matters: with "force" first and "nuvreturncode" second, the fallback is returned.
    // When the name does match, the value is returned even if it is empty.
    if (!parameters.isEmpty() && sameWord(parameterName(parameters.first()), "nuvreturncode")) {
        return member(parameters.first(), "parameter_value");
    }
    return fallback;
}

// Gate for createExecutor: an id not listed here throws before the switch is reached, while an id
// listed here without a case there would end in a null executor and a true return. A new command
// needs both entries.
bool isKnownCommand(int commandId)
{
    switch (commandId) {
    case CMD_HELP:
    case CMD_STATUS:
    case CMD_STAGE:
    case CMD_DEPLOY:
    case CMD_DEPLOYREBOOT:
    case CMD_SET:
    case CMD_IMPORTCONFIG:
    case CMD_EXPORTCONFIG:
    case CMD_REGISTER:
    case CMD_DEREGISTER:
    case CMD_CLEARSTAGING:
    case CMD_ACTIVATE:
    case CMD_STOP:
    case CMD_START:
    case CMD_VERSION:
    case CMD_DEPLOYFINISH:
    case CMD_VERIFY:
    case CMD_RECOVER:
    case CMD_ISSELFUPDATE:
    case CMD_CONFIGURE:
    case CMD_SCHEDULE:
    case CMD_IMPORTKEYS:
    case CMD_IMPORTCONFIGFROMWPK:
    case CMD_OMBRIXQUEUEDUPDATE:
    case CMD_CLEAROMBRIXCREDS:
    case CMD_ADDCERTIFICATE:
    case CMD_CLEARCERTIFICATE:
    case CMD_DELETE:
    case CMD_CREATE:
        return true;
    default:
        return false;
    }
}

// The values that differ between the deploy chains of the update manager's road.
struct DeployChainFlags
{
    // The order of these four fields is part of the contract, because the flags are filled by
    // position, as in {false, false, true, false}.
    bool stageOffline;
    bool rebootConfirmation;
    bool installReboot;
    bool installOffline;
};

// "DEPLOY": confirmation asked, no reboot by the deploy executor, the context's offline flag.
DeployChainFlags deployFlags(bool offline)
{
    // With offline true this gives {true, true, false, true}: the flag reaches both the stage and
    // the deploy executor.
    return DeployChainFlags{offline, true, false, offline};
}

// The scheduled deploy: as "DEPLOY", but the deploy executor reboots when the mode asks.
DeployChainFlags scheduleFlags(CNUVMetadataInterface* metadataInterface, bool offline)
{
    DeployChainFlags flags = deployFlags(offline);
    // The mode is read once, while the chain is built, so a later change does not reach it.
    // "autodeployreboot" in any letter case turns the flag on; another mode or a null interface
    // leaves it false.
    flags.installReboot =
        metadataInterface != nullptr &&
        sameWord(metadataInterface->getString(QLatin1String(kZQNUV), QStringLiteral("Mode")), "autodeployreboot");
    return flags;
}

// "DEPLOYREBOOT" and the deploy-finish chain.
const DeployChainFlags kDeployRebootFlags{false, false, true, false};

// Builds the objects of one chain with the context's console flags. Every object it
// makes is new; whatever a chain shares it passes on by shared pointer.
class ChainBuilder
{
public:
    // Takes quiet as an argument instead of reading the context's flag, because createExecutor
    // overrides that flag for one command.
    ChainBuilder(const CExecutorFactoryContext& context, const HIntentList& parameters, bool quiet)
        : m_parameters(parameters), m_service(context.m_serviceFlag), m_quiet(quiet), m_md(context.m_metadataInterface),
          m_ad(context.m_rvxAdapter), m_ni(context.m_rvxInterface), m_offline(context.m_offlineFlag),
          m_taskQueue(context.m_taskQueueMode), m_services(context.m_applicationServices)
    {
    }

    // Every executor of a chain is made here, so that each has the application's services.
    template <class T> QSharedPointer<T> made(T* executor) const
    {
        // Pass only a fresh object from new: the shared pointer returned takes ownership, and a
        // second owner would delete the executor twice. The services are set first, so no caller
        // sees an executor without them.
        executor->setApplicationServices(m_services);
        return QSharedPointer<T>(executor);
    }

    // Each call makes a new object. A chain whose stage and deploy links must share one calls this
    // once and passes the result to both.
    CSecurityUtilitySharedPtr verifier() const { return CSecurityUtilitySharedPtr(new CSecurityUtilityLinux); }

    // Makes a new manager per call, so callers keep the result in a local when several links have
    // to work with the same one.
    CZQToolsServiceManagerSharedPtr serviceManager() const
    {
        return CZQToolsServiceManagerSharedPtr(new CZQToolsLinuxServiceManager(m_ni));
    }

    // As a link of another chain it is built with companion true; the stand-alone clear command
    // passes false for both flags, even in task-queue mode.
    Executor clearStaging(bool companion, bool taskQueue) const
    {
        return made(new CClearStagingDirectoryCommandExecutor(m_service, m_quiet, m_md, companion, taskQueue));
    }

    // Only the stand-alone stage command passes the context's task-queue flag here. The deploy
    // chains pass false, although their clear-staging link still receives the context's flag.
    Executor stage(const Executor& clearStaging, const CSecurityUtilitySharedPtr& verifier, bool offline,
                   bool taskQueue) const
    {
        return made(
            new CStageCommandExecutor(m_service, m_quiet, m_ad, m_md, clearStaging, verifier, offline, taskQueue));
    }

    // Returns the concrete type, unlike its neighbours, because the activation case has to call
    // setFlag() on it before it is handed out as a plain executor.
    QSharedPointer<CRebootCommandExecutor> reboot(bool confirmation, bool taskQueue) const
    {
        return made(new CRebootCommandExecutor(m_service, m_quiet, m_md, confirmation, taskQueue));
    }

    Executor start(const CZQToolsServiceManagerSharedPtr& manager) const
    {
        return made(new CStartCommandExecutor(m_service, m_quiet, manager, m_md, m_ad, m_taskQueue));
    }

    Executor stop(const CZQToolsServiceManagerSharedPtr& manager) const
    {
        return made(new CStopCommandExecutor(m_service, m_quiet, manager, m_ad, m_md));
    }

    // direct and noStart go together in the present callers: both true inside the deploy and
    // deploy-finish chains, both false for the register command and the "SET" chain.
    Executor registerService(const CZQToolsServiceManagerSharedPtr& manager, const Executor& start, bool direct,
                             bool noStart) const
    {
        return made(
            new CRegisterCommandExecutor(m_service, m_quiet, manager, start, programPath(), m_md, direct, noStart));
    }

    // provider is true only for the deregister command, which also forwards the installer flag.
    // The chains that merely embed this link pass false for both.
    Executor deregisterService(const CZQToolsServiceManagerSharedPtr& manager, const Executor& stop, bool provider,
                               bool installer) const
    {
        return made(new CDeregisterCommandExecutor(m_service, m_quiet, manager, stop, m_ad, m_md, provider, installer));
    }

    // deploy is true for the verify link of a deploy chain, and false for the verify command and
    // the recovery's own link. force can be true only for the verify command.
    Executor verify(const Executor& deregister, const CZQToolsServiceManagerSharedPtr& manager, bool deploy,
                    bool force) const
    {
        return made(new CVerifyCommandExecutor(m_service, m_quiet, m_md, deregister, manager, deploy, force));
    }

    // The update manager's deploy chain, head the deploy executor; stage, when asked,
    // receives the stage companion so that a caller can share it.
    Executor deployChain(const DeployChainFlags& flags, Executor* stageOut = nullptr) const
    {
        // Links are made from the inside out, since each constructor takes its companions
        // finished. One service manager serves start, stop, register, deregister and verify, and
        // one security utility serves stage and deploy.
        const CSecurityUtilitySharedPtr v = verifier();
        const Executor cs = clearStaging(true, m_taskQueue);
        const Executor st = stage(cs, v, flags.stageOffline, false);
        const Executor rb = reboot(flags.rebootConfirmation, false);
        const CZQToolsServiceManagerSharedPtr m = serviceManager();
        const Executor sta = start(m);
        const Executor sto = stop(m);
        const Executor reg = registerService(m, sta, true, true);
        const Executor dereg = deregisterService(m, sto, false, false);
        const Executor ver = verify(dereg, m, true, false);
        // The caller receives the very stage object that the deploy executor holds, not a second
        // one.
        if (stageOut != nullptr) {
            *stageOut = st;
        }
        return made(new CInstallCommandExecutor(m_service, m_quiet, m_md, m_ad, m_ni, st, rb, reg, ver, v,
                                                flags.installReboot, flags.installOffline));
    }

    // The deploy-finish executor on its own deploy chain, whose reboot, register and
    // verify companions it shares with the deploy executor. The recovery's runs no
    // post-installation initialisation, and its own verify companion no automatic one.
    Executor deployFinishChain(const QString& returnCode, bool forRecovery = false) const
    {
        const Executor rb = reboot(kDeployRebootFlags.rebootConfirmation, false);
        const CZQToolsServiceManagerSharedPtr m = serviceManager();
        const Executor sta = start(m);
        const Executor sto = stop(m);
        const Executor reg = registerService(m, sta, true, true);
        const Executor provider = made(new CRegisterProviderCommandExecutor(m_service, m_quiet, m_md));
        const Executor dereg = deregisterService(m, sto, false, false);
        const Executor ver = verify(dereg, m, true, false);
        // Only the finish executor gets this special link. The inner deploy executor below keeps
        // ver, whose deploy flag is true, for the recovery as well; both verify links share the
        // same deregister link and manager.
        const Executor finishVerify = forRecovery ? verify(dereg, m, false, false) : ver;
        const CSecurityUtilitySharedPtr v = verifier();
        const Executor cs = clearStaging(true, m_taskQueue);
        const Executor st = stage(cs, v, kDeployRebootFlags.stageOffline, false);
        const Executor install =
            made(new CInstallCommandExecutor(m_service, m_quiet, m_md, m_ad, m_ni, st, rb, reg, ver, v,
                                             kDeployRebootFlags.installReboot, kDeployRebootFlags.installOffline));
        return made(new CInstallFinishCommandExecutor(m_service, m_quiet, m_md, m_ad, m_ni, rb, reg, finishVerify,
                                                      provider, install, returnCode, !forRecovery, false, false));
    }

    // The controller task-queue chain around a reboot companion (a new one unless given).
    QSharedPointer<COmbrixQueuedUpdateExecutor> taskQueueChain(bool rebootAllowed, bool offline,
                                                               const QString& returnCode,
                                                               Executor rebootExecutor = Executor()) const
    {
        const Executor cs = clearStaging(true, m_taskQueue);
        // A null argument means that no reboot link was supplied. The new one asks for no
        // confirmation and is marked for the task queue; the activation case passes its own, so
        // that queue and command work on one object.
        if (rebootExecutor.isNull()) {
            rebootExecutor = reboot(false, true);
        }
        const CSecurityUtilitySharedPtr v = verifier();
        return made(new COmbrixQueuedUpdateExecutor(m_service, m_quiet, m_md, m_ad, cs, rebootExecutor, v,
                                                    rebootAllowed, offline, returnCode));
    }

    // The "SET" executor with the companions of a mode change and the settings backup.
    Executor setChain(bool importFlag) const
    {
        const CZQToolsServiceManagerSharedPtr m = serviceManager();
        const Executor sta = start(m);
        const Executor sto = stop(m);
        const Executor reg = registerService(m, sta, false, false);
        const Executor dereg = deregisterService(m, sto, false, false);
        // The name given here selects the fixed backup path in createBackupExportExecutor();
        // another name would place the file in the work directory.
        const Executor backup = CCommandExecutorFactory::createBackupExportExecutor(
            m_service, true, QStringLiteral("backup_cfg.dat"), m_md, false);
        // The backup link does not pass through made(), so its services have to be set by hand.
        backup->setApplicationServices(m_services);
        // importFlag is false for the "SET" command itself and true when either import command
        // embeds this chain.
        return made(new CSetCommandExecutor(m_service, m_quiet, m_md, m_parameters, reg, dereg, backup, programPath(),
                                            importFlag));
    }

    // Needs an existing QCoreApplication, because Qt works out the path of the running executable
    // from it.
    static QString programPath() { return QCoreApplication::applicationFilePath(); }

    // Held by reference, not copied, so the caller's list must outlive the builder. createExecutor
    // keeps to this by using the builder only within its own call.
    const HIntentList& m_parameters;
    const bool m_service;
    const bool m_quiet;
    // The raw pointers here are borrowed from the context and not deleted by the builder. They
    // must stay valid for as long as the executors that receive them use them.
    CNUVMetadataInterface* const m_md;
    CRVXAdapter* const m_ad;
    CRVXInterface* const m_ni;
    const bool m_offline;
    const bool m_taskQueue;
    CApplicationServices* const m_services;
};

// "DEPLOY" writes "Verify" into the controller's copy of the program page only.
void writeDeployVerify(CRVXInterface* rvxInterface, bool noAutoVerify)
{
    // Without a controller interface nothing is written, and the deploy chain is still built.
    if (rvxInterface == nullptr) {
        return;
    }
    const QString value = QLatin1String(noAutoVerify ? kNoAutoVerify : kAutoVerify);
    QString etag;
    // A result of 0 counts as success and is logged; another result is passed over, and building
    // the chain goes on. The etag only satisfies the call and is dropped afterwards.
    if (rvxInterface->setString(QLatin1String(kZQNUV), QLatin1String(kVerify), value, etag) == 0) {
        NUV_INFO(QStringLiteral("successfully set verify field to %1\n").arg(value));
    }
}

// "DEPLOYREBOOT" writes "Verify" through the namespace facade, into both copies.
void writeDeployRebootVerify(CNUVMetadataInterface* metadataInterface, const HIntentList& parameters, bool taskQueue)
{
    if (metadataInterface == nullptr) {
        return;
    }
    // There are three outcomes: no parameters writes "autoVerify", "noautoverify" in first place
    // writes "noAutoVerify", and a different first parameter writes nothing. The plain deploy
    // instead searches every position and writes one value or the other.
    bool noAutoVerify = false;
    if (!parameters.isEmpty()) {
        if (!sameWord(firstParameterName(parameters), "noautoverify")) {
            return; // another first parameter leaves the member as it is
        }
        noAutoVerify = true;
    }
    const QString value = QLatin1String(noAutoVerify ? kNoAutoVerify : kAutoVerify);
    if (metadataInterface->setString(QLatin1String(kZQNUV), QLatin1String(kVerify), value) == 0) {
        const QString text = noAutoVerify ? QStringLiteral("successfully set verify field to noautoverify")
                                          : QStringLiteral("successfully set verify field to autoverify");
        NUV_INFO(taskQueue ? text + QLatin1Char('\n') : text);
    }
}

// The scheduled deploy verifies what it installed: "Verify" through the facade, into both copies.
void writeScheduleVerify(CNUVMetadataInterface* metadataInterface)
{
    // The command's parameters play no part here, so a "noautoverify" among them does not change
    // the value written for a scheduled deploy.
    if (metadataInterface != nullptr &&
        metadataInterface->setString(QLatin1String(kZQNUV), QLatin1String(kVerify), QLatin1String(kAutoVerify)) == 0) {
        NUV_INFO(QStringLiteral("successfully set verify field to autoverify\n"));
    }
}

} // namespace

// Callers have three outcomes to handle: true with an executor, false for a command refused in
// this situation (a queued update outside task-queue mode, or account creation without a
// password), and std::runtime_error for an unknown id. installerFlag affects only the deregister
// command.
bool CCommandExecutorFactory::createExecutor(const CExecutorFactoryContext& context, int commandId,
                                             const HIntentList& parameters, CCommandExecutorSharedPtr& executor,
                                             bool installerFlag)
{
    const bool serverSettings = anyParameterNamed(parameters, "serversettings");
    // Checked before the switch, so an unsupported id throws before any setting is written.
    if (!isKnownCommand(commandId)) {
        throw std::runtime_error("Failed to initialize command execution object; unsupported command");
    }

    // CMD_IMPORTCONFIGFROMWPK is quiet whatever the context says. The builder gets the same value,
    // so the "SET" chain inside that import is quiet too.
    const bool quiet = commandId == CMD_IMPORTCONFIGFROMWPK ? true : context.m_quietFlag;
    const ChainBuilder b(context, parameters, quiet);
    const bool s = b.m_service;
    CNUVMetadataInterface* const md = b.m_md;
    const bool offline = b.m_offline;
    const bool taskQueue = b.m_taskQueue;

    Executor head;
    switch (commandId) {
    case CMD_HELP:
        head = b.made(new CHelpCommandExecutor(s, quiet, md));
        break;
    case CMD_STATUS:
        // Decided while the executor is built: an active queued update selects the other status
        // executor, and a null interface falls back to the ordinary one.
        if (b.m_ni != nullptr && b.m_ni->isQueuedUpdateActive()) {
            head = b.made(new CVelmoraStatusCommandExecutor(s, quiet, md, offline, serverSettings));
        } else {
            head = b.made(new CStatusCommandExecutor(s, quiet, md, offline, serverSettings));
        }
        break;
    case CMD_STAGE: {
        const CSecurityUtilitySharedPtr v = b.verifier();
        head = b.stage(b.clearStaging(true, taskQueue), v, offline, taskQueue);
        break;
    }
    case CMD_DEPLOY: {
        // This road leaves before writeDeployVerify(), so the "Verify" setting stays as it is and
        // the task-queue flag is not consulted.
        if (anyParameterNamed(parameters, "offlinehighsecurity")) {
            head = b.made(new CHighSecurityOfflineDeployCommandExecutor(s, quiet, md, offline));
            break;
        }
        writeDeployVerify(b.m_ni, anyParameterNamed(parameters, "noautoverify"));
        if (taskQueue) {
            // A plain deploy queues with rebootAllowed false and keeps the context's offline flag;
            // "DEPLOYREBOOT" below passes true and a fixed offline value of false.
            head = b.taskQueueChain(false, offline, QString());
        } else {
            head = b.deployChain(deployFlags(offline));
        }
        break;
    }
    case CMD_DEPLOYREBOOT:
        writeDeployRebootVerify(md, parameters, taskQueue);
        if (taskQueue) {
            head = b.taskQueueChain(true, false, QString());
        } else {
            // These flags are constants, so the context's offline flag has no influence on this
            // chain.
            head = b.deployChain(kDeployRebootFlags);
        }
        break;
    case CMD_SET:
        head = b.setChain(false);
        break;
    case CMD_IMPORTCONFIG: {
        const bool importEverything = anyParameterNamed(parameters, "importeverything");
        head = b.made(
            new CImportConfigCommandExecutor(s, quiet, md, parameters, b.setChain(true), importEverything, offline));
        break;
    }
    case CMD_EXPORTCONFIG:
        head = b.made(new CExportConfigCommandExecutor(s, quiet, false, md, parameters, false));
        break;
    case CMD_REGISTER: {
        const CZQToolsServiceManagerSharedPtr m = b.serviceManager();
        head = b.registerService(m, b.start(m), false, false);
        break;
    }
    case CMD_DEREGISTER: {
        const CZQToolsServiceManagerSharedPtr m = b.serviceManager();
        head = b.deregisterService(m, b.stop(m), true, installerFlag);
        break;
    }
    case CMD_CLEARSTAGING:
        head = b.clearStaging(false, false);
        break;
    case CMD_ACTIVATE: {
        // Confirmation stays on unless "force" is the first parameter; in second place it does not
        // count.
        const bool confirmation = !sameWord(firstParameterName(parameters), "force");
        bool administrator = false;
        // The requestor is looked up only in task-queue mode with a metadata interface present;
        // otherwise the queue is not asked and the reboot executor's flag is not set here. "OS
        // Administrator" is also the default that CNUVData gives this member.
        if (taskQueue && md != nullptr) {
            administrator = sameWord(md->getString(QLatin1String(kZQNUV), QStringLiteral("OperationRequestor")),
                                     "OS Administrator");
        }
        const QSharedPointer<CRebootCommandExecutor> rb = b.reboot(confirmation, taskQueue);
        if (administrator) {
            // Only the queue knows whether the activation is due; its chain is not kept.
            const int due = b.taskQueueChain(true, false, QString(), rb)->checkActivation();
            // This is the same object that becomes head. The temporary queue chain is already gone
            // by now, but rb holds its own share of the reboot executor and keeps it alive.
            rb->setFlag(due);
        }
        head = rb;
        break;
    }
    case CMD_STOP:
        head = b.stop(b.serviceManager());
        break;
    case CMD_START:
        head = b.start(b.serviceManager());
        break;
    case CMD_VERSION:
        head = b.made(new CVersionCommandExecutor(s, quiet, md, sameWord(firstParameterName(parameters), "short")));
        break;
    case CMD_DEPLOYFINISH: {
        // Without a return code, "1" is assumed here and for the recovery, whereas the
        // queued-update command passes an empty string on.
        const QString returnCode = returnCodeText(parameters, QStringLiteral("1"));
        if (taskQueue) {
            head = b.taskQueueChain(false, false, returnCode);
        } else {
            head = b.deployFinishChain(returnCode);
        }
        break;
    }
    case CMD_VERIFY: {
        const CZQToolsServiceManagerSharedPtr m = b.serviceManager();
        // The deregister link and the verify executor get the same manager, which is why it is
        // kept in a local first.
        const Executor dereg = b.deregisterService(m, b.stop(m), false, false);
        head = b.verify(dereg, m, false, anyParameterNamed(parameters, "force"));
        break;
    }
    case CMD_RECOVER:
        // The recovery wraps the deploy-finish chain whatever the task-queue flag says, while
        // CMD_DEPLOYFINISH itself switches to the queue chain in that mode.
        head = b.made(new CRecoverCommandExecutor(
            s, quiet, md, b.m_ad, b.deployFinishChain(returnCodeText(parameters, QStringLiteral("1")), true)));
        break;
    case CMD_ISSELFUPDATE:
        head = b.made(new CIsSelfUpdateCommandExecutor(s, quiet, md));
        break;
    case CMD_CONFIGURE:
        head = b.made(new CConfigureCommandExecutor(s, quiet, parameters, md, b.m_ni, b.m_ad, offline, serverSettings));
        break;
    case CMD_SCHEDULE: {
        writeScheduleVerify(md);
        Executor st;
        // deployChain() fills st with its own stage link, so the schedule executor and the deploy
        // executor hold the same stage object. This chain is used in task-queue mode as well.
        const Executor deploy = b.deployChain(scheduleFlags(md, offline), &st);
        head = b.made(new CScheduleCommandExecutor(s, quiet, md, st, deploy, offline));
        break;
    }
    case CMD_IMPORTKEYS:
        head = b.made(new CImportKeysCommandExecutor(s, quiet, md, b.m_ni, b.verifier(), parameters));
        break;
    case CMD_IMPORTCONFIGFROMWPK:
        head =
            b.made(new CImportConfigFromWPKCommandExecutor(s, quiet, md, b.m_ad, b.m_ni, parameters, b.setChain(true)));
        break;
    case CMD_OMBRIXQUEUEDUPDATE:
        // The command has no meaning without the queue, so it is refused with false instead of an
        // exception.
        if (!taskQueue) {
            return false;
        }
        head = b.taskQueueChain(false, false, returnCodeText(parameters, QString()));
        break;
    case CMD_CLEAROMBRIXCREDS:
        head = b.made(new CClearOMBRIXCredsCommandExecutor(s, quiet, md));
        break;
    case CMD_ADDCERTIFICATE:
        head = b.made(new CAddCertificateCommandExecutor(s, quiet, md, b.m_ad, parameters));
        break;
    case CMD_CLEARCERTIFICATE:
        head = b.made(new CDeleteCertificateCommandExecutor(s, quiet, md, b.m_ad));
        break;
    case CMD_DELETE:
        head = b.made(new CDeleteAppAccountCommandExecutor(s, quiet, md));
        break;
    case CMD_CREATE: {
        QString user;
        QString password;
        bool hasPassword = false;
        // The whole list is scanned, so the order of the options is free and the last of a
        // repeated option wins: "-u" with a and then "-u" with b gives user b.
        for (const HSharedPtr& parameter : parameters) {
            const QString name = parameterName(parameter);
            if (sameWord(name, "-u")) {
                user = member(parameter, "parameter_value");
            } else if (sameWord(name, "-p")) {
                password = member(parameter, "parameter_value");
                hasPassword = true;
            }
        }
        // hasPassword tells "-p" with an empty value, which passes here, from no "-p" at all,
        // which is refused. A missing "-u" is not refused at this point and leaves the user name
        // empty.
        if (!hasPassword) {
            return false;
        }
        head = b.made(new CCreateAppAccountCommandExecutor(s, quiet, md, user, password));
        break;
    }
    default:
        break;
    }
    // Assigned only at the very end, so the false returns and exceptions above leave the caller's
    // pointer as it was.
    executor = head;
    return true;
}

// Builds an export executor that is quiet in every case and receives its target file as a single
// "FILENAME" parameter. The application services are not set here; a caller has to add them to the
// result, as setChain() does.
CCommandExecutorSharedPtr CCommandExecutorFactory::createBackupExportExecutor(bool serviceFlag, bool firstExportFlag,
                                                                              const QString& fileName,
                                                                              CNUVMetadataInterface* metadataInterface,
                                                                              bool secondExportFlag)
{
    QString path;
    // The match is exact and case-sensitive, unlike the parameter words above: "Backup_cfg.dat"
    // would go to the work directory.
    if (fileName == QLatin1String("backup_cfg.dat")) {
        path = CRootPath::path("/opt/nuv/vital/backup_cfg.dat");
    } else {
        // A work directory not made yet has no canonical path; its plain one still names
        // the right place instead of the file system's root.
        QString directory = gWorkDir.canonicalPath();
        if (directory.isEmpty()) {
            directory = gWorkDir.absolutePath();
        }
        // For example, a work directory of /tmp/work and the name other.dat give
        // /tmp/work/other.dat.
        path = directory + QLatin1Char('/') + fileName;
    }
    HSharedPtr parameter(new CHIntent());
    parameter->setString(QStringLiteral("parameter_name"), QStringLiteral("FILENAME"));
    parameter->setString(QStringLiteral("parameter_value"), path);
    return CCommandExecutorSharedPtr(new CExportConfigCommandExecutor(
        serviceFlag, true, firstExportFlag, metadataInterface, HIntentList{parameter}, secondExportFlag));
}
