#pragma once

#include "ccommandexecutor.h"

#include <QString>

class CRVXAdapter;
class CRVXInterface;

// Finishes what another process of the program began: the post-installation
// initialisation and the rest of a baseline after the program updated itself.
//
// This build does not carry the command yet: execute says so and fails. The
// constructor keeps what the factory hands over; pointers are borrowed, companions shared.
class CInstallFinishCommandExecutor : public CCommandExecutor
{
public:
    CInstallFinishCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface,
                                  CRVXAdapter* rvxAdapter, CRVXInterface* rvxInterface,
                                  const CCommandExecutorSharedPtr& rebootExecutor,
                                  const CCommandExecutorSharedPtr& registerExecutor,
                                  const CCommandExecutorSharedPtr& verifyExecutor,
                                  const CCommandExecutorSharedPtr& registerProviderExecutor,
                                  const CCommandExecutorSharedPtr& deployExecutor, const QString& returnCode,
                                  bool initialisationFlag, bool secondFlag, bool offlineFlag);
    ~CInstallFinishCommandExecutor() override;

    int execute() override;

protected:
    CRVXAdapter* m_rvxAdapter = nullptr;                  // borrowed
    CRVXInterface* m_rvxInterface = nullptr;              // borrowed
    CCommandExecutorSharedPtr m_rebootExecutor;           // companion
    CCommandExecutorSharedPtr m_registerExecutor;         // companion
    CCommandExecutorSharedPtr m_verifyExecutor;           // companion
    CCommandExecutorSharedPtr m_registerProviderExecutor; // companion
    CCommandExecutorSharedPtr m_deployExecutor;           // companion
    QString m_returnCode;                                 // handed to a queued update as "nuvreturncode"
    bool m_initialisationFlag = false;                    // runs the post-installation initialisation first
    bool m_secondFlag = false;                            // handed on to its result handling
    bool m_offlineFlag = false; // the offline environment's shorter wait for the update manager
};
