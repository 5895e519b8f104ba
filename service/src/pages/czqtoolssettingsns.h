#pragma once

#include "cnamespacepage.h"

// Wrapper of the program's settings page (the CNUVSettingsData document).
class CZQToolsSettingsNS : public CNamespacePage<CZQToolsSettingsNS>
{
public:
    CZQToolsSettingsNS();
    explicit CZQToolsSettingsNS(const CHIntent& other) : CNamespacePage(other) {}

    // Member-by-member check of a settings page; logs every problem it finds.
    bool validate() const;
};
