#pragma once

class CApplicationServices;
class CNUVMetadataInterface;
class CRVXAdapter;
class CRVXInterface;

// What a caller hands the executor factory for one call: the controller objects the
// executors borrow and the flags they are built with. A plain record; the caller keeps
// it on its stack, the factory only reads it and executors copy the values they need.
class CExecutorFactoryContext
{
public:
    // The arguments come in another order than the fields, as every caller writes them.
    // The application hands its services last; a context without them (a test's) builds
    // executors that have none.
    CExecutorFactoryContext(CNUVMetadataInterface* metadataInterface, CRVXAdapter* rvxAdapter,
                            CRVXInterface* rvxInterface, bool serviceFlag, bool offlineFlag, bool quietFlag,
                            bool taskQueueMode, CApplicationServices* applicationServices = nullptr);
    ~CExecutorFactoryContext();

    CRVXAdapter* m_rvxAdapter = nullptr;                   // borrowed
    CRVXInterface* m_rvxInterface = nullptr;               // borrowed
    CNUVMetadataInterface* m_metadataInterface = nullptr;  // borrowed
    CApplicationServices* m_applicationServices = nullptr; // borrowed: set on every executor built
    bool m_serviceFlag = false;                            // unattended: no questions, no console output
    bool m_offlineFlag = false;                            // the offline environment (QUENTAR)
    bool m_quietFlag = false;                              // no console output
    bool m_taskQueueMode = false;                          // deploy commands work through the controller's task queue
};
