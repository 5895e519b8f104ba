#pragma once

#include "cnamespacepage.h"

// Wrapper of the system-inventory page. On a supported server it starts with the page's
// Redfish address members.
class CZQToolsSystemInventoryNS : public CNamespacePage<CZQToolsSystemInventoryNS>
{
public:
    CZQToolsSystemInventoryNS();
    explicit CZQToolsSystemInventoryNS(const CHIntent& other) : CNamespacePage(other) {}
};
