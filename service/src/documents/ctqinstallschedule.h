#pragma once

#include "chintentinheritor.h"

// When the appliance wants its install to happen (child of the appliance page).
class CTQInstallSchedule : public CHIntentInheritor
{
public:
    CTQInstallSchedule();
    CTQInstallSchedule(const CTQInstallSchedule& other) = default;
    ~CTQInstallSchedule() override = default;
    CHIntent* clone() const override { return new CTQInstallSchedule(*this); }
    CHIntent* create() const override { return new CTQInstallSchedule(); }
};
