#pragma once

#include "chintentinheritor.h"

// Reboot after a deployment (child of the settings page).
class CNUVRebootOptions : public CHIntentInheritor
{
public:
    CNUVRebootOptions();
    CNUVRebootOptions(const CNUVRebootOptions& other) = default;
    ~CNUVRebootOptions() override = default;
    CHIntent* clone() const override { return new CNUVRebootOptions(*this); }
    CHIntent* create() const override { return new CNUVRebootOptions(); }
};
