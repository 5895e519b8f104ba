#pragma once

#include "chintentinheritor.h"

// The program's status page: the local document of the controller namespace "ZQNUV".
class CNUVData : public CHIntentInheritor
{
public:
    CNUVData();
    CNUVData(const CNUVData& other) = default;
    ~CNUVData() override = default;
    CHIntent* clone() const override { return new CNUVData(*this); }
    CHIntent* create() const override { return new CNUVData(); }
};
