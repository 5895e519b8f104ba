// Provider registration with its pages, registries and schemas, the rollback, the
// recovery of an interrupted registration, and deregistration.
// Provisional: nothing is sent until the registration lands.
#include "crvxadapter.h"

int CRVXAdapter::registerProvider(CZQToolsNS&, CZQToolsSettingsNS&, CZQToolsSystemInventoryNS&, bool)
{
    return 1;
}
void CRVXAdapter::recoverRegistration() {}
int CRVXAdapter::postProvider(QString&)
{
    return 1;
}
int CRVXAdapter::findOwnProvider(QString&, QString&, QString&, QString&)
{
    return 1;
}
int CRVXAdapter::deregisterProvider(QString&)
{
    return 1;
}
int CRVXAdapter::putCompressed(const QString&, const QString&, QString&, const char*, int)
{
    return 1;
}
int CRVXAdapter::registerRegistries()
{
    return 1;
}
int CRVXAdapter::registerSchemas()
{
    return 1;
}
