/*
 * Lets code that knows only CHIntent duplicate a component with its values through clone() or
 * obtain an empty one through create(), both newly allocated.
 */
#pragma once

#include "chintentinheritor.h"

// Default shape of one inventoried component.
class CComponentInventory : public CHIntentInheritor
{
public:
    CComponentInventory();
    CComponentInventory(const CComponentInventory& other) = default;
    ~CComponentInventory() override = default;
    CHIntent* clone() const override { return new CComponentInventory(*this); }
    CHIntent* create() const override { return new CComponentInventory(); }
};
