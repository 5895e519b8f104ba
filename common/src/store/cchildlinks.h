#pragma once

#include "chintent.h"

#include <QList>
#include <QSharedPointer>
#include <QString>

class CDBConnection;

// Nested objects and list items live in rows of their own classes, tied to their owner
// by link rows in the owner's "<class>_polymorphic" table (parent_id, child_id,
// child_type, child_name). These are the child phases that the row operations of
// CRowStore run inside their transaction; they never begin, commit or roll back, and
// report failure to the caller that owns the transaction. A child class read from a
// link row is used in a statement only when it names a registered class.
class CChildLinks
{
public:
    using Connection = QSharedPointer<CDBConnection>;

    struct Link
    {
        qint64 childId = 0;
        QString childClass;
        QString member;
        // Identifies the child's class and the owner's member.
        QString key() const;
    };

    CChildLinks() = delete;

    static QString keyOf(const QString& childClass, const QString& member);

    // The owner's links in the order they were written; an empty member selects all.
    // Empty when the owner class is not registered or ownerId is not above 0.
    static QList<Link> selectChildLinks(const CHIntent& object, const Connection& connection, const QString& member,
                                        const QString& ownerClass, qint64 ownerId);
    // Stores (inserts or updates) one child and adds its link row.
    static bool insertChild(const CHIntent& owner, const Connection& connection, const HSharedPtr& child,
                            const QString& ownerClass, qint64 ownerId, const QString& member);
    // Deletes a stored child with everything below it and its links from the owner.
    static bool deleteChildRow(const CHIntent& object, const Connection& connection, qint64 childId,
                               const QString& childClass, const QString& member, qint64 ownerId,
                               const QString& ownerClass, int depth = 0);

    // The phases run after the owner's row was inserted, updated or reloaded, and
    // before it is deleted.
    static bool insertPhase(CHIntent& owner, const Connection& connection, qint64 ownerId, const QString& ownerClass);
    static bool updatePhase(CHIntent& owner, const Connection& connection, qint64 ownerId, const QString& ownerClass);
    static bool reloadPhase(CHIntent& owner, const Connection& connection, qint64 ownerId, const QString& ownerClass,
                            int depth);
    static bool removePhase(CHIntent& owner, const Connection& connection, qint64 ownerId, const QString& ownerClass,
                            int depth);

    // Prints the refusal for links nested deeper than CRowStore::kMaxDepth.
    static void reportTooDeep(const QString& className);
};
