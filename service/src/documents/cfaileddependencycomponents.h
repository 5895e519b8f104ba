/*
 * Declares a record type whose clone() copies the current object, while create() ignores its state
 * and starts from the constructor's defaults; both return a new heap object.
 */
#pragma once

#include "chintentinheritor.h"

// Default shape of one component whose dependency check failed.
class CFailedDependencyComponents : public CHIntentInheritor
{
public:
    CFailedDependencyComponents();
    CFailedDependencyComponents(const CFailedDependencyComponents& other) = default;
    ~CFailedDependencyComponents() override = default;
    CHIntent* clone() const override { return new CFailedDependencyComponents(*this); }
    CHIntent* create() const override { return new CFailedDependencyComponents(); }
};
