#pragma once

// The assertions of the fuzz targets: a property that does not hold stops the fuzzer as a
// crash does, with the input kept.
#include "chintent.h"

#include <QString>
#include <QtGlobal>

#include <cstdio>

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

// Keeps the code's console texts and Qt's warnings (every path holding a NUL draws one)
// out of the fuzzer's own output.
inline void silenceOutput()
{
    check(std::freopen("/dev/null", "w", stdout) != nullptr);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}

} // namespace fuzzcheck
