#pragma once

#include "chintentinheritor.h"

// Base of the namespace wrapper classes. A wrapper declares no members: everything it
// holds comes from the page it is filled from. It only gives the page a class of its
// own, with copies and fresh objects of that class.
template <typename T> class CNamespacePage : public CHIntentInheritor
{
public:
    CHIntent* clone() const override { return new T(static_cast<const T&>(*this)); }
    CHIntent* create() const override { return new T(); }

protected:
    explicit CNamespacePage(const QString& className) : CHIntentInheritor(className) {}
    // A copy of any page; the class name text is the source's.
    explicit CNamespacePage(const CHIntent& other) { copyFrom(other); }
    CNamespacePage(const CNamespacePage& other) = default;
    CNamespacePage& operator=(const CNamespacePage& other) = default;
};
