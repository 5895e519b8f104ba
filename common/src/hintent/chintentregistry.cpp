/*
 * Keeps one prototype object per class name in a process-wide hash and makes new objects by asking
 * a prototype to create them. The hash is built by the first registration, so each lookup first
 * checks whether it exists and otherwise answers false, null or an empty list.
 */
#include "chintentregistry.h"

#include <QHash>
#include <QTextCodec>

namespace {

// Created by the first registration and never freed: prototypes live until the process ends,
// also for code that runs during static destruction.
QHash<QString, HSharedPtr>*& registry()
{
    // A function-local static behind a reference lets registerClass set the pointer that the
    // lookups read.
    static QHash<QString, HSharedPtr>* instance = nullptr;
    return instance;
}

} // namespace

void CHIntentRegistry::registerClass(const QString& className, const HSharedPtr& prototype)
{
    QHash<QString, HSharedPtr>*& classes = registry();
    if (classes == nullptr) {
        classes = new QHash<QString, HSharedPtr>();
        // Runs once, before the prototype is checked, so even a null first prototype triggers this
        // setup.
        CHIntent::registerMemberTypes();
        if (QTextCodec* utf8 = QTextCodec::codecForName("UTF-8")) {
            QTextCodec::setCodecForLocale(utf8);
        }
    }
    if (prototype.isNull() || classes->contains(className)) {
        return;
    }
    classes->insert(className, prototype);
}

HSharedPtr CHIntentRegistry::createInstance(const QString& className, bool allowAnonymous)
{
    const HSharedPtr prototype = prototypeOf(className);
    if (!prototype.isNull()) {
        HSharedPtr instance(prototype->create());
        // The instance carries the requested name, whatever name create() gave it.
        instance->setClassName(className);
        return instance;
    }
    return allowAnonymous ? HSharedPtr(new CHIntent(className)) : HSharedPtr();
}

bool CHIntentRegistry::isClassRegistered(const QString& className)
{
    const QHash<QString, HSharedPtr>* classes = registry();
    return classes != nullptr && classes->contains(className);
}

HSharedPtr CHIntentRegistry::prototypeOf(const QString& className)
{
    const QHash<QString, HSharedPtr>* classes = registry();
    return classes == nullptr ? HSharedPtr() : classes->value(className);
}

QStringList CHIntentRegistry::registeredClassNames()
{
    const QHash<QString, HSharedPtr>* classes = registry();
    return classes == nullptr ? QStringList() : QStringList(classes->keys());
}
