#include "crvxinterface.h"

#include "clogger.h"

CRVXInterface::CRVXInterface(CRVXAdapter* adapter, bool offline, bool secondOffline)
    : m_adapter(adapter), m_offline(offline), m_secondOffline(secondOffline)
{
}

CRVXInterface::~CRVXInterface() = default;
