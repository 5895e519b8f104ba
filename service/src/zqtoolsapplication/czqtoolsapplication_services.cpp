// Services the executors and the one-shot path call without the application instance:
// one more command run inside the current one, and the wait that keeps events flowing.
// Every controller object is the caller's; the executors built here go at the end of
// each call. Executors reach them through CApplicationServices.
#include "czqtoolsapplication.h"

#include "capplicationservices.h"
#include "ccommand.h"
#include "ccommandexecutorfactory.h"
#include "ceventwait.h"
#include "cexecutorfactorycontext.h"
#include "cglobal.h"
#include "clogger.h"
#include "commandid.h"
#include "crootpath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The fixed form of the directory; selfUpdateBackupPath sends it through CRootPath::path and uses
// only what comes back.
const char kWorkDirectory[] = "/opt/nuv/tmp";
const char kInstallingBackup[] = "../config/backup_cfg_installing.dat";
const char kSelfUpdateBackup[] = "backup_cfg_selfupdate.dat";
// Appended to the whole file name, so the self-update backup ends as
// backup_cfg_selfupdate.dat.imported beside its old place.
const char kImportedSuffix[] = ".imported";

// One name and value pair in the shape the executor factory takes its parameters. Commands started
// from code build their lists with it, while setAutoStageMode gets its list out of a parsed
// command.
HSharedPtr parameter(const QString& name, const QString& value)
{
    HSharedPtr item(new CHIntent);
    item->setString(QStringLiteral("parameter_name"), name);
    item->setString(QStringLiteral("parameter_value"), value);
    return item;
}

// Builds the command's executor and runs it: its answer, or -1 when none was built.
// The executor and its companions go with the call.
int runCommand(const CExecutorFactoryContext& context, int commandId, const HIntentList& parameters,
               bool* built = nullptr)
{
    CCommandExecutorSharedPtr executor;
    // A factory that reports success but leaves the pointer null counts as a failure too, so
    // execute is never called through a null pointer.
    const bool ok =
        CCommandExecutorFactory::createExecutor(context, commandId, parameters, executor, false) && !executor.isNull();
    // The answer alone cannot tell a missing executor from one whose execute returned -1; a caller
    // that needs the difference passes built.
    if (built != nullptr) {
        *built = ok;
    }
    return ok ? executor->execute() : -1;
}

// The application's services as the executors see them: the statics below, which need
// no application instance, so one object serves the whole process.
class ExecutorServices final : public CApplicationServices
{
public:
    void setAutoStageMode(CNUVMetadataInterface* metadataInterface, CRVXAdapter* rvxAdapter,
                          CRVXInterface* rvxInterface, bool offlineFlag, bool taskQueueMode) override
    {
        // The class name in front is required: the override has the same name as the static, so an
        // unqualified call would find the override again and recurse without end. The same holds
        // for the other forwarding methods below.
        CZQTOOLSApplication::setAutoStageMode(metadataInterface, rvxAdapter, rvxInterface, offlineFlag, taskQueueMode);
    }
    int runOmbrixQueuedUpdate(bool taskQueueMode, CNUVMetadataInterface* metadataInterface, CRVXAdapter* rvxAdapter,
                              CRVXInterface* rvxInterface, bool offlineFlag, const QString& returnCode) override
    {
        return CZQTOOLSApplication::runOmbrixQueuedUpdate(taskQueueMode, metadataInterface, rvxAdapter, rvxInterface,
                                                          offlineFlag, returnCode);
    }
    int importSettingsFromBackup(bool serviceFlag, CNUVMetadataInterface* metadataInterface, CRVXAdapter* rvxAdapter,
                                 CRVXInterface* rvxInterface, bool offlineFlag, const QString& path,
                                 bool importEverything) override
    {
        return CZQTOOLSApplication::importSettingsFromBackup(serviceFlag, metadataInterface, rvxAdapter, rvxInterface,
                                                             offlineFlag, path, importEverything);
    }
    int importInstallingBackup(bool serviceFlag, CNUVMetadataInterface* metadataInterface, CRVXAdapter* rvxAdapter,
                               CRVXInterface* rvxInterface, bool offlineFlag) override
    {
        return CZQTOOLSApplication::importInstallingBackup(serviceFlag, metadataInterface, rvxAdapter, rvxInterface,
                                                           offlineFlag);
    }
    // Unlike its neighbours this one forwards to no static of the application. The backup executor
    // comes from its own factory entry, which takes no context, and a missing executor is answered
    // with 1 rather than the -1 of runCommand.
    int exportSettingsBackup(bool serviceFlag, CNUVMetadataInterface* metadataInterface, const QString& fileName,
                             bool internalKeys) override
    {
        const CCommandExecutorSharedPtr backup = CCommandExecutorFactory::createBackupExportExecutor(
            serviceFlag, true, fileName, metadataInterface, internalKeys);
        if (backup.isNull()) {
            return 1;
        }
        // The other executors get the services through their factory context; this one was built
        // without a context, so they are handed over here, before execute can need them.
        backup->setApplicationServices(this);
        return backup->execute();
    }
};

} // namespace

// Hands out the one shared object. It is built on the first call and lasts until the process ends,
// so executors may keep the pointer, but nobody may delete it.
CApplicationServices* CZQTOOLSApplication::executorServices()
{
    static ExecutorServices services;
    return &services;
}

void CZQTOOLSApplication::sleepMs(int ms)
{
    CEventWait::sleepMs(ms);
}

// Runs a SET command as if its text had been given by a user: the text mode=autostage is parsed
// into a command object, and the parameters found there go to the set executor. Nothing is
// returned; when parsing yields no usable object the method ends without running or logging
// anything.
void CZQTOOLSApplication::setAutoStageMode(CNUVMetadataInterface* metadataInterface, CRVXAdapter* rvxAdapter,
                                           CRVXInterface* rvxInterface, bool offlineFlag, bool taskQueueMode)
{
    CCommand command(CMD_SET, QStringLiteral("SET"), QStringLiteral("mode=autostage"), metadataInterface);
    // Must come before commandObject is asked for. Its own answer is not looked at; whether it
    // worked is judged below by the command name in the object.
    command.validate();
    const HSharedPtr object = command.commandObject();
    // Starts as false so that a null object and an object without command_name take the same early
    // return.
    bool found = false;
    if (!object.isNull()) {
        object->getString(QStringLiteral("command_name"), found);
    }
    if (!found) {
        return;
    }
    NUV_INFO(QStringLiteral("command object is created successfully \n"));
    const HSharedPtr parameters = object->getObject(QStringLiteral("parameters"), found);
    // Without a parameters object the executor still runs, with an empty list. From here on found
    // is only an output argument that the getters require.
    const HIntentList list =
        parameters.isNull() ? HIntentList() : parameters->getObjectList(QStringLiteral("parameter"), found);
    // The four flags are positional and easy to swap: service flag, offline flag, one that only
    // importSettingsFromBackup sets to true, and task queue mode.
    const CExecutorFactoryContext context(metadataInterface, rvxAdapter, rvxInterface, false, offlineFlag, false,
                                          taskQueueMode, executorServices());
    // A refusal in the current request state is the set executor's own to report.
    (void)runCommand(context, CMD_SET, list);
}

// Imports one settings file through the import executor. Both backup imports below go through here
// and differ in importEverything: true for the installer's backup, false for the self-update one.
// The result is 0 on success, 1 when no executor could be built, otherwise whatever the executor
// answered. The file itself is left alone; what becomes of it is the caller's decision.
int CZQTOOLSApplication::importSettingsFromBackup(bool serviceFlag, CNUVMetadataInterface* metadataInterface,
                                                  CRVXAdapter* rvxAdapter, CRVXInterface* rvxInterface,
                                                  bool offlineFlag, const QString& path, bool importEverything)
{
    HIntentList parameters;
    parameters << parameter(QStringLiteral("FILENAME"), path);
    if (importEverything) {
        // Works as a switch: the value is empty, and the parameter is in the list only when
        // everything is to be imported.
        parameters << parameter(QStringLiteral("importeverything"), QString());
    }
    const CExecutorFactoryContext context(metadataInterface, rvxAdapter, rvxInterface, serviceFlag, offlineFlag, true,
                                          false, executorServices());
    // Separates the case without an executor, which gets its own log line and the answer 1, from
    // an executor that ran and failed.
    bool built = false;
    const int result = runCommand(context, CMD_IMPORTCONFIG, parameters, &built);
    if (!built) {
        NUV_INFO(QStringLiteral("Unable to create import command executor object"));
        NUV_INFO(QStringLiteral("Unable to import settings from backup"));
        return 1;
    }
    NUV_INFO(result == 0 ? QStringLiteral("Imported settings from backup successfully")
                         : QStringLiteral("Unable to import settings from backup"));
    return result;
}

// Built from the directory of the executable, so the current working directory has no influence.
// The .. stays in the text: an executable in /a/bin gives
// /a/bin/../config/backup_cfg_installing.dat.
QString CZQTOOLSApplication::installingBackupPath()
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kInstallingBackup);
}

// Answers 0 only when the backup was imported in this call. The answer 1 covers three cases a
// caller cannot tell apart: no file, a controller that still has its page, and a failed import.
// Only the last of them leaves the file for another try.
int CZQTOOLSApplication::importInstallingBackup(bool serviceFlag, CNUVMetadataInterface* metadataInterface,
                                                CRVXAdapter* rvxAdapter, CRVXInterface* rvxInterface, bool offlineFlag)
{
    const QString path = installingBackupPath();
    // Comes first so that the usual case, no backup, never touches the adapter. Once the file
    // exists, rvxAdapter is dereferenced and must not be null.
    if (!QFileInfo::exists(path)) {
        return 1;
    }
    // Needed only as the output argument of the presence check; its content is not used.
    QString etag;
    if (rvxAdapter->isNuvPagePresent(etag)) {
        // The controller still carries the settings: the installer's copy is not needed.
        CGlobal::removeFile(path);
        return 1;
    }
    const int result =
        importSettingsFromBackup(serviceFlag, metadataInterface, rvxAdapter, rvxInterface, offlineFlag, path, true);
    if (result != 0) {
        // Kept: the settings it holds exist nowhere else until an import takes them.
        NUV_ERROR(QStringLiteral("The settings backup %1 was not imported and is kept for the next try").arg(path));
        return 1;
    }
    // Removed only after success. The next call then finds no file and returns at once, so one
    // backup is imported one time.
    CGlobal::removeFile(path);
    return 0;
}

QString CZQTOOLSApplication::selfUpdateBackupPath()
{
    return QDir(CRootPath::path(kWorkDirectory)).filePath(QLatin1String(kSelfUpdateBackup));
}

// Imports the backup left for a self-update and passes the importer's own result on, where
// importInstallingBackup reduces each failure to 1. After a failure the file stays under its name,
// so the next call tries it again.
int CZQTOOLSApplication::importSelfUpdateBackup(bool serviceFlag, CNUVMetadataInterface* metadataInterface,
                                                CRVXAdapter* rvxAdapter, CRVXInterface* rvxInterface, bool offlineFlag)
{
    const QString path = selfUpdateBackupPath();
    if (!QFileInfo::exists(path)) {
        return 1;
    }
    const int result =
        importSettingsFromBackup(serviceFlag, metadataInterface, rvxAdapter, rvxInterface, offlineFlag, path, false);
    if (result == 0) {
        // Aside, not deleted: the settings stay at hand, but no later migration takes them.
        const QString aside = path + QLatin1String(kImportedSuffix);
        // QFile::rename does not overwrite an existing file, so the copy set aside by an earlier
        // import has to go first.
        QFile::remove(aside);
        if (!QFile::rename(path, aside)) {
            NUV_ERROR(QStringLiteral("Failed to rename the imported settings backup %1 to %2").arg(path, aside));
            // If the file cannot be moved aside it is deleted, because under its old name the next
            // call would import it again. The result stays 0, since the import itself succeeded.
            CGlobal::removeFile(path);
        }
    }
    return result;
}

// Runs the queued update command with returnCode as its single parameter and answers with the
// executor's result, or 1 when no executor was built.
int CZQTOOLSApplication::runOmbrixQueuedUpdate(bool taskQueueMode, CNUVMetadataInterface* metadataInterface,
                                               CRVXAdapter* rvxAdapter, CRVXInterface* rvxInterface, bool offlineFlag,
                                               const QString& returnCode)
{
    const HIntentList parameters{parameter(QStringLiteral("nuvreturncode"), returnCode)};
    const CExecutorFactoryContext context(metadataInterface, rvxAdapter, rvxInterface, false, offlineFlag, false,
                                          taskQueueMode, executorServices());
    // Built here and not through runCommand, so that the creation message is logged before the
    // command starts and a failed build gives 1 instead of -1.
    CCommandExecutorSharedPtr executor;
    if (!CCommandExecutorFactory::createExecutor(context, CMD_OMBRIXQUEUEDUPDATE, parameters, executor, false) ||
        executor.isNull()) {
        NUV_INFO(QStringLiteral("ombrixqueuedupdate command executor object creation failed"));
        return 1;
    }
    NUV_INFO(QStringLiteral("ombrixqueuedupdate object creation successful"));
    return executor->execute();
}

// Runs the schedule command with the service flag set and no parameters. Its result is dropped, so
// a caller learns nothing of a failure here.
void CZQTOOLSApplication::runScheduleCommand(CNUVMetadataInterface* metadataInterface, CRVXAdapter* rvxAdapter,
                                             CRVXInterface* rvxInterface, bool offlineFlag)
{
    const CExecutorFactoryContext context(metadataInterface, rvxAdapter, rvxInterface, true, offlineFlag, false, false,
                                          executorServices());
    (void)runCommand(context, CMD_SCHEDULE, HIntentList());
}
