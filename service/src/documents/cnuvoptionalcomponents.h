#pragma once

#include "chintentinheritor.h"

// Optional host components to include in an update (child of the settings page).
class CNUVOptionalComponents : public CHIntentInheritor
{
public:
    CNUVOptionalComponents();
    CNUVOptionalComponents(const CNUVOptionalComponents& other) = default;
    ~CNUVOptionalComponents() override = default;
    CHIntent* clone() const override { return new CNUVOptionalComponents(*this); }
    CHIntent* create() const override { return new CNUVOptionalComponents(); }
};
