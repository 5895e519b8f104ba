#pragma once

#include "cnamespacepage.h"

// Wrapper of the operating-system settings page (the appliance settings, filled from the
// CTQData document).
class COperatingSystemSettingsNS : public CNamespacePage<COperatingSystemSettingsNS>
{
public:
    COperatingSystemSettingsNS() : CNamespacePage(QStringLiteral("COperatingSystemSettingsNS")) {}
    explicit COperatingSystemSettingsNS(const CHIntent& other) : CNamespacePage(other) {}
};
