#pragma once

#include "chintentinheritor.h"

// The management appliance's settings and request for this server (controller namespace "ZqServerSettings").
class CTQData : public CHIntentInheritor
{
public:
    CTQData();
    CTQData(const CTQData& other) = default;
    ~CTQData() override = default;
    CHIntent* clone() const override { return new CTQData(*this); }
    CHIntent* create() const override { return new CTQData(); }
};
