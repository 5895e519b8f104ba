#pragma once

#include "chintent.h"

// Base of every data class. A data class adds no fields: its constructor sets the class
// name, creates each declared member with its default and ends with enableActiveRecord;
// clone copies it as its own class and create gives a fresh default instance.
class CHIntentInheritor : public CHIntent
{
public:
    CHIntentInheritor() = default;
    explicit CHIntentInheritor(const QString& className) : CHIntent(className) {}
    CHIntentInheritor(const CHIntentInheritor& other) = default;
    CHIntentInheritor& operator=(const CHIntentInheritor& other)
    {
        assign(other);
        return *this;
    }
    ~CHIntentInheritor() override = default;

    CHIntent* clone() const override = 0;
    CHIntent* create() const override = 0;
};
