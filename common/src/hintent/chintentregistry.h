#pragma once

#include "chintent.h"

#include <QString>
#include <QStringList>

// The process-wide registry of data classes: one prototype per class name. Written only
// during static initialisation (see CHIntentPrototype), read afterwards; takes no lock.
// The first registration also registers the member types and makes UTF-8 the local
// 8-bit encoding of the process.
class CHIntentRegistry
{
public:
    CHIntentRegistry() = delete;

    // The first prototype registered under a name stays; later ones are ignored.
    static void registerClass(const QString& className, const HSharedPtr& prototype);

    // A fresh default instance of the registered class, named className. An unregistered
    // name gives a plain object of that name with allowAnonymous, otherwise null.
    static HSharedPtr createInstance(const QString& className, bool allowAnonymous);

    static bool isClassRegistered(const QString& className);
    static HSharedPtr prototypeOf(const QString& className); // shared with the registry
    static QStringList registeredClassNames();
};
