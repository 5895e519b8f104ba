/*
 * Keeps the link rows between an owner and its children in step with the members that hold those
 * children. The phases walk the owner's members or its stored links and call back into CRowStore
 * for a child's own row, so the two recurse into each other down a tree. All of it runs on the
 * caller's connection, and the first failure ends a phase with false, without undoing the
 * statements already run. Table names are put into the SQL as text, so they are built from
 * registered classes, while ids and names are bound as values.
 */
#include "cchildlinks.h"

#include "cdbconnection.h"
#include "cdbstatement.h"
#include "cdbstatementguard.h"
#include "chintentregistry.h"
#include "crowstore.h"
#include "ctablemapping.h"

#include <cstdio>

namespace {

const QString kId = QLatin1String(CHIntent::kIdMember);

// The found flag tells a missing id member from a present one; callers take a present -1 as an
// object that has no row yet.
qint64 rowIdOf(const CHIntent& object, bool* found = nullptr)
{
    bool present = false;
    const qint64 id = object.getLongLong(kId, present);
    if (found != nullptr) {
        *found = present;
    }
    return id;
}

// Takes the link (id -> key) out of the list; true when it was there.
bool takeLink(QList<CChildLinks::Link>& links, qint64 id, const QString& key)
{
    for (int i = 0; i < links.size(); ++i) {
        if (links.at(i).childId == id && links.at(i).key() == key) {
            // Only one match is taken, so a link stored twice needs a second call, as removePhase
            // makes.
            links.removeAt(i);
            return true;
        }
    }
    return false;
}

// Every child the member holds: the nested object, or the list's items.
HIntentList childrenOf(const CHIntent& owner, const QString& member, bool& isChildMember)
{
    const int type = owner.memberType(member);
    bool found = false;
    // The flag separates a child member that is empty at the moment from a plain value: both give
    // an empty list, but updatePhase must still delete the old links of the first.
    isChildMember = true;
    if (type == CHIntent::hSharedPtrTypeId()) {
        const HSharedPtr nested = owner.getObject(member, found);
        return nested.isNull() ? HIntentList() : HIntentList{nested};
    }
    if (type == CHIntent::hIntentListTypeId()) {
        return owner.getObjectList(member, found);
    }
    isChildMember = false;
    return HIntentList();
}

// True when a child member of the owner holds the row (a child moved to another member).
bool heldByOwner(const CHIntent& owner, qint64 childId, const QString& childClass)
{
    for (const QString& member : owner.memberNames()) {
        bool isChildMember = false;
        for (const HSharedPtr& child : childrenOf(owner, member, isChildMember)) {
            // The class is compared as well as the id, because rows of two classes may share a
            // number. Only the owner's direct children are looked at, not their descendants.
            if (!child.isNull() && child->className() == childClass && rowIdOf(*child) == childId) {
                return true;
            }
        }
    }
    return false;
}

bool deleteLeftovers(const CHIntent& owner, const CChildLinks::Connection& connection,
                     const QList<CChildLinks::Link>& links, qint64 ownerId, const QString& ownerClass, int depth)
{
    // Stops at the first failure and leaves the deletes already made to the caller's transaction.
    for (const CChildLinks::Link& link : links) {
        if (!CChildLinks::deleteChildRow(owner, connection, link.childId, link.childClass, link.member, ownerId,
                                         ownerClass, depth)) {
            return false;
        }
    }
    return true;
}

} // namespace

QString CChildLinks::Link::key() const
{
    return keyOf(childClass, member);
}

QString CChildLinks::keyOf(const QString& childClass, const QString& member)
{
    // Links are compared by this text, so both sides must be built here: the trimming would make a
    // key put together elsewhere differ.
    return (childClass + CTableMapping::typeSeparator() + member).trimmed();
}

void CChildLinks::reportTooDeep(const QString& className)
{
    std::printf("%s Error :: stored objects nested deeper than %d levels\n", className.toUtf8().constData(),
                CRowStore::kMaxDepth);
}

QList<CChildLinks::Link> CChildLinks::selectChildLinks(const CHIntent& object, const Connection& connection,
                                                       const QString& member, const QString& ownerClass, qint64 ownerId)
{
    QList<Link> links;
    // The class must be registered before its link table is named in the SQL. An owner that cannot
    // have links gives an empty list, just like one that has none.
    if (!connection || ownerClass.isEmpty() || ownerId <= 0 || !CTableMapping::isClassRegistered(ownerClass)) {
        return links;
    }
    QString sql = QStringLiteral("SELECT child_id, child_type, child_name FROM %1 WHERE parent_id = ?")
                      .arg(CTableMapping::linkTableOf(ownerClass));
    // An empty member name selects the links of all members, which the recursive delete, the
    // reload and the remove rely on.
    if (!member.isEmpty()) {
        sql += QLatin1String(" AND child_name = ?");
    }
    // The link rows carry no position; their own ids keep the order they were written.
    sql += QLatin1String(" ORDER BY h_id");
    const CDBStatementGuard statement(*connection, sql);
    if (!statement) {
        return links;
    }
    bool bound = statement->bindInt64(1, ownerId);
    if (bound && !member.isEmpty()) {
        const QByteArray name = member.toUtf8();
        bound = statement->bindText(2, name.constData(), name.size());
    }
    if (!bound || !statement->execute()) {
        statement->reportError(object.className());
        return links;
    }
    if (statement->columnCount() > 0) {
        int idIndex = -1;
        int typeIndex = -1;
        int nameIndex = -1;
        for (int i = 0; i < statement->columnCount(); ++i) {
            const QString column = statement->columnName(i);
            if (column == QLatin1String("child_id")) {
                idIndex = i;
            } else if (column == QLatin1String("child_type")) {
                typeIndex = i;
            } else {
                // Whatever is neither child_id nor child_type is taken for child_name, so a
                // further column in the SELECT would need a test of its own here.
                nameIndex = i;
            }
        }
        // A row is read before next() is called, so the first one comes from execute() itself.
        do {
            Link link;
            link.childId = statement->columnInt64(idIndex);
            link.childClass = statement->columnText(typeIndex);
            link.member = statement->columnText(nameIndex);
            // A row without a child id, class or member name cannot be followed to a child and is
            // left out.
            if (link.childId != 0 && !link.childClass.isEmpty() && !link.member.isEmpty()) {
                links.append(link);
            }
        } while (statement->next());
    }
    return links;
}

bool CChildLinks::insertChild(const CHIntent& owner, const Connection& connection, const HSharedPtr& child,
                              const QString& ownerClass, qint64 ownerId, const QString& member)
{
    // A null item in a list thus fails insertPhase, whereas updatePhase passes over it; a null
    // nested object does not get here, because childrenOf leaves it out.
    if (child.isNull()) {
        return false;
    }
    bool found = false;
    qint64 id = rowIdOf(*child, &found);
    // The child's row is written before the link, which needs its id: a new child is inserted, and
    // one with a row is updated and given this owner.
    if (found && id == -1) {
        id = CRowStore::insertRow(*child, connection, ownerId, ownerClass);
        if (id == 0) {
            return false;
        }
    } else {
        // The owner members are set before updateRow so that the write carries them. A child taken
        // over from another owner gets its new one this way.
        child->setLongLong(QLatin1String(CHIntent::kOwnerIdMember), ownerId);
        child->setString(QLatin1String(CHIntent::kOwnerTypeMember), ownerClass);
        id = CRowStore::updateRow(*child, connection, true, false);
        if (id <= 0) {
            return false;
        }
    }
    return owner.executeSql(connection,
                            QStringLiteral("INSERT INTO %1 (parent_id, child_id, child_type, child_name) "
                                           "VALUES(?, ?, ?, ?)")
                                .arg(CTableMapping::linkTableOf(ownerClass)),
                            QVariantList{ownerId, id, child->className(), member}, false);
}

bool CChildLinks::deleteChildRow(const CHIntent& object, const Connection& connection, qint64 childId,
                                 const QString& childClass, const QString& member, qint64 ownerId,
                                 const QString& ownerClass, int depth)
{
    Q_UNUSED(member) // every link between owner and child goes, whatever member holds it
    if (depth > CRowStore::kMaxDepth) {
        // Link rows that form a ring (A holds B, B holds A) would recurse without end, since the
        // links are read before anything is deleted; the depth limit ends that with a failure.
        reportTooDeep(object.className());
        return false;
    }
    // A class read from a link row that names no registered class has no table we may
    // name; only the dangling link itself is removed.
    if (CTableMapping::isClassRegistered(childClass)) {
        const QList<Link> grand = selectChildLinks(object, connection, QString(), childClass, childId);
        for (const Link& link : grand) {
            // The child now takes the part of the owner. If owner 7 holds child 3 and that holds
            // 9, the call for 3 first runs one for 9 with 3 as its owner, which deletes row 9 and
            // the link 3-9; then row 3 and the link 7-3 go.
            if (!deleteChildRow(object, connection, link.childId, link.childClass, link.member, childId, childClass,
                                depth + 1)) {
                return false;
            }
        }
        if (!object.executeSql(connection,
                               QStringLiteral("DELETE FROM %1 WHERE %2 = ?")
                                   .arg(CTableMapping::tableOf(childClass), CTableMapping::idColumn()),
                               QVariantList{childId}, false)) {
            return false;
        }
    } else {
        CRowStore::reportUnregistered(childClass);
    }
    // Without a registered owner class there is no link table to delete from, so the call fails,
    // while an unregistered child class above is only reported.
    if (!CTableMapping::isClassRegistered(ownerClass)) {
        CRowStore::reportUnregistered(ownerClass);
        return false;
    }
    // The child's class is part of the match: children of two classes may share a row id.
    return object.executeSql(connection,
                             QStringLiteral("DELETE FROM %1 WHERE parent_id = ? AND child_id = ? AND child_type = ?")
                                 .arg(CTableMapping::linkTableOf(ownerClass)),
                             QVariantList{ownerId, childId, childClass}, false);
}

// The owner's row must exist by now, because its id goes into every link. Members that hold no
// children give an empty list and need no test here.
bool CChildLinks::insertPhase(CHIntent& owner, const Connection& connection, qint64 ownerId, const QString& ownerClass)
{
    for (const QString& member : owner.memberNames()) {
        bool isChildMember = false;
        for (const HSharedPtr& child : childrenOf(owner, member, isChildMember)) {
            if (!insertChild(owner, connection, child, ownerClass, ownerId, member)) {
                return false;
            }
        }
    }
    return true;
}

// Compares what each child member holds with the links stored for it. With links to rows 4 and 5
// stored and a list that now holds 5 and a new object, row 5 is updated, the new object is
// inserted and linked, and 4 is left over, to be deleted at the end.
bool CChildLinks::updatePhase(CHIntent& owner, const Connection& connection, qint64 ownerId, const QString& ownerClass)
{
    QList<Link> leftovers;
    for (const QString& member : owner.memberNames()) {
        bool isChildMember = false;
        const HIntentList children = childrenOf(owner, member, isChildMember);
        if (!isChildMember) {
            continue;
        }
        // Read for an empty member as well: all its links then stay in the list, which is how
        // clearing a member deletes the rows it held.
        QList<Link> stored = selectChildLinks(owner, connection, member, ownerClass, ownerId);
        for (const HSharedPtr& child : children) {
            if (child.isNull()) {
                continue;
            }
            bool found = false;
            const qint64 id = rowIdOf(*child, &found);
            bool ok = false;
            if (found && id == -1) {
                ok = insertChild(owner, connection, child, ownerClass, ownerId, member);
            } else if (takeLink(stored, id, keyOf(child->className(), member))) {
                ok = CRowStore::updateRow(*child, connection, true, false) != 0;
            } else {
                // The child has a row but no link under this member: it came from another member
                // or owner. insertChild updates that row and adds the link, without making a
                // second row.
                ok = insertChild(owner, connection, child, ownerClass, ownerId, member);
            }
            if (!ok) {
                return false;
            }
        }
        leftovers.append(stored);
    }
    // Only once every member is handled: a row still held by a member (a child that moved
    // there) loses only its old link, never the row.
    QList<Link> unheld;
    for (const Link& link : leftovers) {
        if (!heldByOwner(owner, link.childId, link.childClass)) {
            // For child 5 moved from member a to member b, the link under b was written above and
            // only the one under a is deleted below, by its child_name. deleteChildRow would take
            // the row and both links.
            unheld.append(link);
        } else if (!owner.executeSql(connection,
                                     QStringLiteral("DELETE FROM %1 WHERE parent_id = ? AND child_id = ? AND "
                                                    "child_type = ? AND child_name = ?")
                                         .arg(CTableMapping::linkTableOf(ownerClass)),
                                     QVariantList{ownerId, link.childId, link.childClass, link.member}, false)) {
            return false;
        }
    }
    return deleteLeftovers(owner, connection, unheld, ownerId, ownerClass, 0);
}

// Fills the owner's children from the stored links. A nested object is loaded into the instance
// the member already holds, while list items are created from the class named in the link. A link
// whose member is of neither kind is passed over.
bool CChildLinks::reloadPhase(CHIntent& owner, const Connection& connection, qint64 ownerId, const QString& ownerClass,
                              int depth)
{
    const QList<Link> links = selectChildLinks(owner, connection, QString(), ownerClass, ownerId);
    for (const Link& link : links) {
        const int type = owner.memberType(link.member);
        bool found = false;
        if (type == CHIntent::hSharedPtrTypeId()) {
            const HSharedPtr nested = owner.getObject(link.member, found);
            // No object is created for a null member, so its link is left unread.
            if (nested.isNull()) {
                continue;
            }
            if (nested->className() != link.childClass) {
                return false;
            }
            // The id is set first because updateRow, called with write false, reads the row that
            // it names into the object.
            nested->setLongLong(kId, link.childId);
            bool missing = false;
            if (CRowStore::updateRow(*nested, connection, false, false, depth + 1, &missing) == 0) {
                if (!missing) {
                    return false;
                }
                // A link to a row that is gone: the object stays a new one.
                nested->resetStandardMembers();
            }
        } else if (type == CHIntent::hIntentListTypeId()) {
            const HSharedPtr item = CHIntentRegistry::createInstance(link.childClass, false);
            if (item.isNull() || item->className() != link.childClass) {
                return false;
            }
            item->setLongLong(kId, link.childId);
            bool missing = false;
            if (CRowStore::updateRow(*item, connection, false, false, depth + 1, &missing) == 0) {
                if (!missing) {
                    return false;
                }
                continue; // a link to a row that is gone adds nothing
            }
            // Appended only once its row has been read, and behind whatever the list already
            // holds; the items come in the order of the link ids.
            owner.appendToObjectList(link.member, item, false);
        }
    }
    return true;
}

bool CChildLinks::removePhase(CHIntent& owner, const Connection& connection, qint64 ownerId, const QString& ownerClass,
                              int depth)
{
    if (depth > CRowStore::kMaxDepth) {
        reportTooDeep(ownerClass);
        return false;
    }
    QList<Link> stored;
    // An owner without a row has no links to read, but its members may still hold children with
    // rows, so the walk below goes on.
    if (ownerId > 0) {
        stored = selectChildLinks(owner, connection, QString(), ownerClass, ownerId);
    }
    for (const QString& member : owner.memberNames()) {
        bool isChildMember = false;
        for (const HSharedPtr& child : childrenOf(owner, member, isChildMember)) {
            if (child.isNull()) {
                continue;
            }
            const qint64 id = rowIdOf(*child);
            if (id <= 0) {
                continue;
            }
            // The id and the key are taken before removeRow, so the match below does not depend on
            // what that leaves in the child.
            const QString key = keyOf(child->className(), member);
            if (!CRowStore::removeRow(*child, connection, false, depth + 1)) {
                return false;
            }
            // All links to the removed child under this member leave the list, repeated ones too;
            // otherwise deleteLeftovers would go after the same row again.
            while (takeLink(stored, id, key)) {
            }
        }
    }
    // What remains is linked in the database but not held by the object in memory, such as an item
    // dropped from a list since the last save; those rows go with the owner.
    return deleteLeftovers(owner, connection, stored, ownerId, ownerClass, depth);
}
