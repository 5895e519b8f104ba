/*
 * Stores the borrowed pointers and flags as they are handed over, with no check for null; the
 * defaulted destructor deletes none of them, so the objects behind the pointers must stay alive
 * while the context is in use.
 */
#include "cexecutorfactorycontext.h"

CExecutorFactoryContext::CExecutorFactoryContext(CNUVMetadataInterface* metadataInterface, CRVXAdapter* rvxAdapter,
                                                 CRVXInterface* rvxInterface, bool serviceFlag, bool offlineFlag,
                                                 bool quietFlag, bool taskQueueMode,
                                                 CApplicationServices* applicationServices)
    : m_rvxAdapter(rvxAdapter), m_rvxInterface(rvxInterface), m_metadataInterface(metadataInterface),
      m_applicationServices(applicationServices), m_serviceFlag(serviceFlag), m_offlineFlag(offlineFlag),
      m_quietFlag(quietFlag), m_taskQueueMode(taskQueueMode)
{
}

CExecutorFactoryContext::~CExecutorFactoryContext() = default;
