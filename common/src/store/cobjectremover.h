#pragma once

#include "cbuiltquery.h"
#include "chintent.h"

#include <QSharedPointer>
#include <QString>
#include <QStringList>

class CDBConnection;

// Deletes every stored object of a class that a selection returns, without loading
// them: each object's children, its link in its owner's link table, its own links and
// its row, all in one transaction. A selection that matches nothing counts as failure.
class CObjectRemover
{
public:
    CObjectRemover() = delete;

    // At most 9999 objects per call, lowest row ids first.
    static bool removeByMember(const QString& className, const QString& member, const QString& value);
    static bool removeByMembers(const QString& className, const QStringList& members, const QStringList& values);
    static bool removeAllOfClass(const QString& className);

    // The selection returns row id, owner type and owner id columns.
    static bool removeByQuery(const HSharedPtr& prototype, const CBuiltQuery& selection);
    static bool removeBySelect(const HSharedPtr& prototype, const QSharedPointer<CDBConnection>& connection,
                               const CBuiltQuery& selection);
};
