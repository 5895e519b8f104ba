/*
 * Fills in the inventory page's two Redfish address members at construction, provided
 * gServerSupported is already set by then.
 */
#include "czqtoolssysteminventoryns.h"

#include "cglobal.h"

CZQToolsSystemInventoryNS::CZQToolsSystemInventoryNS() : CNamespacePage(QStringLiteral("CZQToolsSystemInventoryNS"))
{
    if (gServerSupported) {
        setString(QStringLiteral("@odata.id"), QStringLiteral("/redfish/v1/Systems/1/zqnuv/systeminventory/"));
        setString(QStringLiteral("@odata.context"), QStringLiteral("/redfish/v1/$metadata#nuv.nuv/"));
    }
}
