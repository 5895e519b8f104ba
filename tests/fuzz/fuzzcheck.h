#pragma once

// The assertions of the fuzz targets: a property that does not hold stops the fuzzer as a
// crash does, with the input kept.
#include "chintent.h"

#include <QString>

namespace fuzzcheck {

inline void check(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

// A text member that the code under test always writes.
inline QString member(const HSharedPtr& object, const char* name)
{
    bool found = false;
    const QString value = object->getString(QString::fromLatin1(name), found);
    check(found);
    return value;
}

} // namespace fuzzcheck
