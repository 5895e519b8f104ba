#pragma once

#include "chintentinheritor.h"

// Install options of an update request (child of the settings page).
class CNUVInstallationOptions : public CHIntentInheritor
{
public:
    CNUVInstallationOptions();
    CNUVInstallationOptions(const CNUVInstallationOptions& other) = default;
    ~CNUVInstallationOptions() override = default;
    CHIntent* clone() const override { return new CNUVInstallationOptions(*this); }
    CHIntent* create() const override { return new CNUVInstallationOptions(); }
};
