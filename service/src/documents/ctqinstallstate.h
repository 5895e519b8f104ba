#pragma once

#include "chintentinheritor.h"

// State of the appliance's install request (child of the appliance page).
class CTQInstallState : public CHIntentInheritor
{
public:
    CTQInstallState();
    CTQInstallState(const CTQInstallState& other) = default;
    ~CTQInstallState() override = default;
    CHIntent* clone() const override { return new CTQInstallState(*this); }
    CHIntent* create() const override { return new CTQInstallState(); }
};
