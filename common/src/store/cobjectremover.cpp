/*
 * Deletes stored objects in two phases: the selection is read in full into a list of row ids and
 * owners, then each row's children, links and table row are deleted between one begin and one
 * commit. The public entry points differ in how they obtain the selection and all end in
 * removeBySelect(). The selections built here ask for the owner columns as well as the id, since
 * the owner's link row cannot be found without them.
 */
#include "cobjectremover.h"

#include "cchildlinks.h"
#include "cdbconnection.h"
#include "cdblease.h"
#include "cdbstatement.h"
#include "cdbstatementguard.h"
#include "cquerybuilder.h"
#include "crowstore.h"
#include "ctablemapping.h"

#include <QList>

namespace {

constexpr int kWindow = 9999;
const QString kId = QLatin1String(CHIntent::kIdMember);

struct SelectedRow
{
    // The defaults mark what a row did not supply: an id below 1 is skipped later, and an owner id
    // of -1 or an empty owner class leaves the owner's link table alone.
    qint64 id = 0;
    qint64 ownerId = -1;
    QString ownerClass;
};

// Reads the whole selection before anything is deleted, so that the deletions never
// run under a pending read of the same table.
bool readSelection(const QSharedPointer<CDBConnection>& connection, const CBuiltQuery& selection,
                   QList<SelectedRow>& rows)
{
    const CDBStatementGuard statement(*connection, CQueryBuilder::prepare(connection, selection));
    if (!statement) {
        return false;
    }
    bool ok = statement->execute();
    if (!ok) {
        statement->reportError(QString());
    } else if (statement->columnCount() > 0) {
        do {
            SelectedRow row;
            for (int i = 0; i < statement->columnCount(); ++i) {
                const QString name = statement->columnName(i);
                // Names are matched by containment because a column name carries a type suffix
                // after the member name, as in h_id_h_LONGLONG.
                if (name.contains(QLatin1String(CHIntent::kIdMember))) {
                    row.id = statement->columnInt64(i);
                } else if (name.contains(QLatin1String(CHIntent::kOwnerIdMember))) {
                    row.ownerId = statement->columnInt64(i);
                } else if (name.contains(QLatin1String(CHIntent::kOwnerTypeMember))) {
                    row.ownerClass = statement->columnText(i);
                }
            }
            rows.append(row);
        } while (statement->next());
        // A read that ended on an error leaves a partial list, so ok turns false and nothing is
        // deleted. When there was no row to read, ok stays true with an empty list, which
        // removeBySelect() turns into failure.
        ok = statement->lastResult() == 101; // every row was read
    }
    return ok;
}

bool removeOne(const CHIntent& prototype, const QSharedPointer<CDBConnection>& connection, const SelectedRow& row)
{
    const QString className = prototype.className();
    // Children go first, since the link rows that name them are deleted further down; in the other
    // order nothing would be left to find them by. A child that cannot be deleted rolls the
    // transaction back.
    for (const CChildLinks::Link& link :
         CChildLinks::selectChildLinks(prototype, connection, QString(), className, row.id)) {
        if (!CChildLinks::deleteChildRow(prototype, connection, link.childId, link.childClass, link.member, row.id,
                                         className)) {
            prototype.rollback(connection);
            return false;
        }
    }
    if (!row.ownerClass.isEmpty() && row.ownerId != -1) {
        // An owner type read from the row names a link table only when it is a registered class.
        if (CTableMapping::isClassRegistered(row.ownerClass)) {
            // SQL cannot bind a table name, so it is formatted in, while the ids and the child
            // type are bound. The child type is part of the match because the same id can occur in
            // the tables of different classes.
            if (!prototype.executeSql(connection,
                                      QStringLiteral("DELETE FROM %1 WHERE parent_id = ? AND child_id = ? AND "
                                                     "child_type = ?")
                                          .arg(CTableMapping::linkTableOf(row.ownerClass)),
                                      QVariantList{row.ownerId, row.id, className}, true)) {
                return false;
            }
        } else {
            // An unknown owner class is reported but does not stop the removal.
            CRowStore::reportUnregistered(row.ownerClass);
        }
    }
    // The object's own row goes last, and only if deleting its link rows succeeded.
    return prototype.executeSql(
               connection,
               QStringLiteral("DELETE FROM %1 WHERE parent_id = ?").arg(CTableMapping::linkTableOf(className)),
               QVariantList{row.id}, true) &&
           prototype.executeSql(connection,
                                QStringLiteral("DELETE FROM %1 WHERE %2 = ?")
                                    .arg(CTableMapping::tableOf(className), CTableMapping::idColumn()),
                                QVariantList{row.id}, true);
}

} // namespace

bool CObjectRemover::removeByMember(const QString& className, const QString& member, const QString& value)
{
    const HSharedPtr prototype = CTableMapping::prototypeOf(className);
    if (prototype.isNull()) {
        return false;
    }
    const CBuiltQuery selection = CQueryBuilder::selectByMember(*prototype, member, value, 0, kWindow, kId, true, true);
    return !selection.isEmpty() && removeByQuery(prototype, selection);
}

bool CObjectRemover::removeByMembers(const QString& className, const QStringList& members, const QStringList& values)
{
    const HSharedPtr prototype = CTableMapping::prototypeOf(className);
    if (prototype.isNull()) {
        return false;
    }
    const CBuiltQuery selection =
        CQueryBuilder::selectByMembers(*prototype, members, values, 0, kWindow, kId, true, true);
    return !selection.isEmpty() && removeByQuery(prototype, selection);
}

bool CObjectRemover::removeAllOfClass(const QString& className)
{
    const HSharedPtr prototype = CTableMapping::prototypeOf(className);
    if (!CTableMapping::isClassRegistered(className) || prototype.isNull()) {
        return false;
    }
    // This selection has no ORDER BY and no LIMIT, so the 9999 window of the two methods above
    // does not apply.
    CBuiltQuery selection;
    selection.sql = QStringLiteral("SELECT \"h_id_h_LONGLONG\", \"attachable_type_h_STRING\", "
                                   "\"attachable_id_h_LONGLONG\" FROM %1")
                        .arg(CTableMapping::tableOf(prototype->className()));
    return removeByQuery(prototype, selection);
}

bool CObjectRemover::removeByQuery(const HSharedPtr& prototype, const CBuiltQuery& selection)
{
    if (prototype.isNull() || selection.isEmpty()) {
        return false;
    }
    const CDBLease lease;
    if (!lease.isOpen()) {
        return false;
    }
    return removeBySelect(prototype, lease.connection(), selection);
}

bool CObjectRemover::removeBySelect(const HSharedPtr& prototype, const QSharedPointer<CDBConnection>& connection,
                                    const CBuiltQuery& selection)
{
    if (prototype.isNull() || !connection) {
        return false;
    }
    QList<SelectedRow> rows;
    // An empty selection fails here, before a transaction is opened.
    if (!readSelection(connection, selection, rows) || rows.isEmpty()) {
        return false;
    }
    if (!prototype->beginOrCommit(connection, true)) {
        return false;
    }
    for (const SelectedRow& row : rows) {
        // The first row that fails ends the loop, and the commit is not reached. With ids 4, 0 and
        // 9, the 0 is skipped and the other two are removed.
        if (row.id >= 1 && !removeOne(*prototype, connection, row)) {
            return false;
        }
    }
    return prototype->beginOrCommit(connection, false);
}
