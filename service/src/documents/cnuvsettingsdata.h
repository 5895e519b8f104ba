#pragma once

#include "chintentinheritor.h"

// The update-request settings page (controller namespace "Settings"); owns its four child records.
class CNUVSettingsData : public CHIntentInheritor
{
public:
    CNUVSettingsData();
    CNUVSettingsData(const CNUVSettingsData& other) = default;
    ~CNUVSettingsData() override = default;
    CHIntent* clone() const override { return new CNUVSettingsData(*this); }
    CHIntent* create() const override { return new CNUVSettingsData(); }
};
