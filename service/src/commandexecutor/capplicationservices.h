#pragma once

#include <QString>

class CNUVMetadataInterface;
class CRVXAdapter;
class CRVXInterface;

// What an executor may ask of the application: the runs of a further command that only
// the application can build, since it sits above the executor factory. The application
// implements it (CZQTOOLSApplication::executorServices) and hands it to every executor
// through the factory's context; an executor reaches the application only through it.
// Each operation runs on the caller's thread; the controller objects are the caller's,
// the executors built go with the call.
//
// Not here, since they need nothing of the application: the wait that keeps events
// running (CEventWait::sleepMs, foundation) and the service's stop request
// (CStopRequest, platform).
class CApplicationServices
{
public:
    virtual ~CApplicationServices();

    // Runs "SET mode=autostage" quietly (the set executor's refusals are its own).
    virtual void setAutoStageMode(CNUVMetadataInterface* metadataInterface, CRVXAdapter* rvxAdapter,
                                  CRVXInterface* rvxInterface, bool offlineFlag, bool taskQueueMode) = 0;
    // Runs the controller task-queue executor with "nuvreturncode": its result, or 1 when
    // it cannot be built (outside the task-queue mode).
    virtual int runOmbrixQueuedUpdate(bool taskQueueMode, CNUVMetadataInterface* metadataInterface,
                                      CRVXAdapter* rvxAdapter, CRVXInterface* rvxInterface, bool offlineFlag,
                                      const QString& returnCode) = 0;
    // Runs the import executor on a settings backup quietly: its result, or 1 when it
    // cannot be built.
    virtual int importSettingsFromBackup(bool serviceFlag, CNUVMetadataInterface* metadataInterface,
                                         CRVXAdapter* rvxAdapter, CRVXInterface* rvxInterface, bool offlineFlag,
                                         const QString& path, bool importEverything) = 0;
    // The installer's settings backup beside the program, imported once on a controller
    // without the program's page: 0 imported, 1 nothing imported.
    virtual int importInstallingBackup(bool serviceFlag, CNUVMetadataInterface* metadataInterface,
                                       CRVXAdapter* rvxAdapter, CRVXInterface* rvxInterface, bool offlineFlag) = 0;
    // Writes the program's settings to the backup file of that name (the export
    // executor's own placing of the name) with or without the internal keys: the
    // export's result, or 1 when it cannot be built.
    virtual int exportSettingsBackup(bool serviceFlag, CNUVMetadataInterface* metadataInterface,
                                     const QString& fileName, bool internalKeys) = 0;
};
