// The program's pages and the management appliance's pages on the controller.
// Provisional: every operation answers 1 and sends nothing until the pages land.
#include "crvxadapter.h"

#include "chintent.h"

int CRVXAdapter::putNamespace(const CHIntent&, const QString&, const QString&, QString&, const QString&)
{
    return 1;
}
int CRVXAdapter::getNamespace(const QString&, CHIntent&, QString&, const QString&)
{
    return 1;
}
QString CRVXAdapter::namespaceUri(const QString&, const QString&, bool) const
{
    return QString();
}
int CRVXAdapter::getJson(const QString& uri, HSharedPtr& result, QString& etag)
{
    return getResource(uri, result, etag, false);
}
int CRVXAdapter::patchJson(const HSharedPtr&, const QString&, QString&, bool)
{
    return 1;
}
int CRVXAdapter::putJson(const HSharedPtr&, const QString&, QString&, bool)
{
    return 1;
}
bool CRVXAdapter::copyMember(const CHIntent&, CHIntent&, const QString&, int)
{
    return false;
}
int CRVXAdapter::putNuvData(const CZQToolsNS&, QString&)
{
    return 1;
}
int CRVXAdapter::publishNuvData(CZQToolsNS&, QString&)
{
    return 1;
}
int CRVXAdapter::putSettings(const CZQToolsSettingsNS&, QString&)
{
    return 1;
}
int CRVXAdapter::publishSettings(const CZQToolsSettingsNS&, QString&)
{
    return 1;
}
int CRVXAdapter::putInitialTaskSettings(const CTaskSettingsNS&, QString&)
{
    return 1;
}
int CRVXAdapter::publishInitialTaskSettings(CTaskSettingsNS&)
{
    return 1;
}
int CRVXAdapter::putSystemInventory(const CHIntent&, QString&)
{
    return 1;
}
int CRVXAdapter::publishSystemInventory(const CHIntent&, QString&)
{
    return 1;
}
int CRVXAdapter::putDeployResults(const CHIntent&, QString&)
{
    return 1;
}
int CRVXAdapter::putTaskSettings(const CTaskSettingsNS&, QString&)
{
    return 1;
}
int CRVXAdapter::patchTqTaskSettings(const CTQTaskSettingsNS&, QString&)
{
    return 1;
}
int CRVXAdapter::patchBaselineSettings(const CHIntent&, const QString&, int, QString&)
{
    return 1;
}
int CRVXAdapter::patchSettings(const CHIntent&, const QString&, int, QString&)
{
    return 1;
}
int CRVXAdapter::patchNuvData(const CHIntent&, const QString&, int, QString&)
{
    return 1;
}
int CRVXAdapter::patchTaskSettings(const CHIntent&, const QString&, int, QString&)
{
    return 1;
}
int CRVXAdapter::getNuvData(CZQToolsNS&, QString&)
{
    return 1;
}
int CRVXAdapter::getSettings(CZQToolsSettingsNS&, QString&)
{
    return 1;
}
int CRVXAdapter::getTaskSettings(CTaskSettingsNS&, QString&)
{
    return 1;
}
int CRVXAdapter::getSystemInventory(CHIntent&, QString&)
{
    return 1;
}
int CRVXAdapter::getDeployResults(CHIntent&, QString&)
{
    return 1;
}
int CRVXAdapter::getBaselineSettings(CHIntent&, QString&)
{
    return 1;
}
int CRVXAdapter::getTqTaskSettings(CHIntent&, QString&)
{
    return 1;
}
int CRVXAdapter::getUpdateTaskQueue(COmbrixTaskQueueNS&, QString&)
{
    return 1;
}
int CRVXAdapter::deleteSession(QString&)
{
    return 1;
}
