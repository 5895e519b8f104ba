#pragma once

#include "cnamespacepage.h"

// Wrapper of the program's own task settings page (namespace "tasksettings").
class CTaskSettingsNS : public CNamespacePage<CTaskSettingsNS>
{
public:
    CTaskSettingsNS() : CNamespacePage(QStringLiteral("CTaskSettingsNS")) {}
    explicit CTaskSettingsNS(const CHIntent& other) : CNamespacePage(other) {}

    // Data file with the page's initial values, beside the program.
    static constexpr char InitialValuesFile[] = "../data/NUVTasksettings.json";

    // Every page is acceptable.
    bool validate() const { return true; }
};
