#pragma once

#include "ccommandexecutor.h"
#include "cexecutorfactorycontext.h"
#include "chintent.h"

#include <QString>

// Turns a command id and its parameters into a ready-to-run executor with its
// companions. No state: every call builds new objects and hands them over; a companion
// is shared by shared pointer among the executors of one chain, never between calls.
// Executors are only built here, never run.
class CCommandExecutorFactory
{
public:
    CCommandExecutorFactory() = delete;

    // Builds the chain of the command id and stores its head in executor: true then.
    // False, with executor untouched, for the controller queued update outside the
    // task-queue mode and for "CREATE" without a "-p" parameter. Throws
    // std::runtime_error for an id without an executor, before anything is built.
    // installerFlag: the command line held "-installer".
    static bool createExecutor(const CExecutorFactoryContext& context, int commandId, const HIntentList& parameters,
                               CCommandExecutorSharedPtr& executor, bool installerFlag);

    // The quiet export that writes a settings backup: "backup_cfg.dat" goes to
    // "/opt/nuv/vital", any other name below the work directory.
    static CCommandExecutorSharedPtr createBackupExportExecutor(bool serviceFlag, bool firstExportFlag,
                                                                const QString& fileName,
                                                                CNUVMetadataInterface* metadataInterface,
                                                                bool secondExportFlag);
};
