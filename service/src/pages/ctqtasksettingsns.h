#pragma once

#include "cnamespacepage.h"

// Wrapper of the management appliance's task settings page.
class CTQTaskSettingsNS : public CNamespacePage<CTQTaskSettingsNS>
{
public:
    CTQTaskSettingsNS();
    explicit CTQTaskSettingsNS(const CHIntent& other) : CNamespacePage(other) {}

    // True when "TaskSettings" is present and every task in it is well formed.
    bool validate() const;
};
