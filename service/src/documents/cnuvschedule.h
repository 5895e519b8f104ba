#pragma once

#include "chintentinheritor.h"

// Schedule of an update request (child of the settings page).
class CNUVSchedule : public CHIntentInheritor
{
public:
    CNUVSchedule();
    CNUVSchedule(const CNUVSchedule& other) = default;
    ~CNUVSchedule() override = default;
    CHIntent* clone() const override { return new CNUVSchedule(*this); }
    CHIntent* create() const override { return new CNUVSchedule(); }
};
