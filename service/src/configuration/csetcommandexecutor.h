#pragma once

#include "ccommandexecutor.h"

#include <QString>

// Applies "-set" keys; its register and deregister companions serve mode changes, the backup
// export writes the settings backup after a change.
//
// This build does not carry the command yet: execute says so and fails. The
// constructor keeps what the factory hands over; pointers are borrowed, companions shared.
class CSetCommandExecutor : public CCommandExecutor
{
public:
    CSetCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface,
                        const HIntentList& parameters, const CCommandExecutorSharedPtr& registerExecutor,
                        const CCommandExecutorSharedPtr& deregisterExecutor,
                        const CCommandExecutorSharedPtr& backupExportExecutor, const QString& programPath,
                        bool importFlag);
    ~CSetCommandExecutor() override;

    int execute() override;
    // Replaces the parameter list.
    void setParameters(const HIntentList& parameters) override;

protected:
    HIntentList m_parameters;                         // a copy of the command's parameter list
    CCommandExecutorSharedPtr m_registerExecutor;     // companion
    CCommandExecutorSharedPtr m_deregisterExecutor;   // companion
    CCommandExecutorSharedPtr m_backupExportExecutor; // companion
    QString m_programPath;
    bool m_importFlag = false; // keys come from a configuration file or backup
};
