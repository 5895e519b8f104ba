#pragma once

#include "chintentregistry.h"

// Holder of one data class's prototype. Define one at namespace scope in the unit of the
// class, e.g. `static const CHIntentPrototype<CNUVData> gPrototype;`, so the class is
// registered before main starts. The holder keeps its reference until the process exits.
template <typename T> class CHIntentPrototype
{
public:
    CHIntentPrototype() : m_prototype(new T())
    {
        CHIntentRegistry::registerClass(m_prototype->className(), m_prototype);
    }
    CHIntentPrototype(const CHIntentPrototype&) = delete;
    CHIntentPrototype& operator=(const CHIntentPrototype&) = delete;

    HSharedPtr prototype() const { return m_prototype; }

private:
    HSharedPtr m_prototype;
};
