#pragma once

#include "chintentinheritor.h"

// The system-inventory page: the result of the last inventory or deployment.
class CSystemInventory : public CHIntentInheritor
{
public:
    CSystemInventory();
    CSystemInventory(const CSystemInventory& other) = default;
    ~CSystemInventory() override = default;
    CHIntent* clone() const override { return new CSystemInventory(*this); }
    CHIntent* create() const override { return new CSystemInventory(); }
};
