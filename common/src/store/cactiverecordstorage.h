#pragma once

#include "chintentstorage.h"

// CHIntent's save, update and remove on the process-wide connection pool: each runs as
// one transaction on one pooled connection, and a failed one puts the standard members
// of the tree back. The pool installs the one instance when it is first used.
class CActiveRecordStorage : public CHIntentStorage
{
public:
    static CActiveRecordStorage& instance();

    qint64 save(CHIntent& object, qint64 ownerId, const QString& ownerClass) override;
    qint64 update(CHIntent& object, bool write) override;
    bool remove(CHIntent& object) override;

private:
    CActiveRecordStorage() = default;
};
