#pragma once

#include <QString>

#include <cstdint>

// One code type of the health-log feeder: what the controller shows for its records.
// isDescribed turns true once the code and its record fields were described and bound
// to the feeder, and stays true for the life of the object.
struct AuditCodeType
{
    int32_t severity = 0;
    QString description;
    int32_t code = 0;
    bool isDescribed = false;
};
