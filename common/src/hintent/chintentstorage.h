#pragma once

#include <QString>
#include <QtGlobal>

class CHIntent;

// The database side of CHIntent's save, update and remove. The object store implements
// it and installs it once its connection pool is in use, so that stored objects and
// their JSON and XML forms need no database. The installed storage is never destroyed.
class CHIntentStorage
{
public:
    virtual ~CHIntentStorage();

    virtual qint64 save(CHIntent& object, qint64 ownerId, const QString& ownerClass) = 0;
    virtual qint64 update(CHIntent& object, bool write) = 0;
    virtual bool remove(CHIntent& object) = 0;

    // The installed storage; null until the store is used.
    static CHIntentStorage* installed();
    static void install(CHIntentStorage* storage);
};
