#pragma once

#include "chintent.h"

#include <QSharedPointer>
#include <QString>
#include <QVariant>

class CDBConnection;
class CDBStatement;

// The statements that write, reload and delete one object's own row; the child
// phases of CChildLinks handle what hangs below it. Every operation runs on the
// caller's connection; with ownTransaction (or a top-level insert) it begins, commits
// and on failure rolls back itself, otherwise the caller's transaction rolls back.
// Values are always bound; parameters are named by position, never after members.
class CRowStore
{
public:
    using Connection = QSharedPointer<CDBConnection>;

    // Links from the database are followed this deep at most, so that a damaged file
    // with a cycle of links ends in an error instead of unbounded recursion.
    static constexpr int kMaxDepth = 64;

    CRowStore() = delete;

    // An empty ownerClass is a top-level insert in its own transaction. The new row id,
    // 0 on failure.
    static qint64 insertRow(CHIntent& object, const Connection& connection, qint64 ownerId, const QString& ownerClass);
    // write: rewrite the row and reconcile the children; otherwise reload the object
    // from its row (no transaction). The row id the object held, 0 on failure or when
    // the row is missing; rowMissing tells the two apart for a reload.
    static qint64 updateRow(CHIntent& object, const Connection& connection, bool write, bool ownTransaction,
                            int depth = 0, bool* rowMissing = nullptr);
    // Deletes the row, everything below it and its link in its owner's link table, and
    // makes the object new again.
    static bool removeRow(CHIntent& object, const Connection& connection, bool ownTransaction, int depth = 0);

    // Binds one member value in its stored form; false for a type without one.
    static bool bindMembers(const CHIntent& object, const QString& member, int index, CDBStatement* statement,
                            const QVariant& value);
    // Binds values to the markers 1, 2, ... in order: integers as 64-bit integers,
    // everything else as UTF-8 text. False at the first refused bind.
    static bool bindValues(CDBStatement* statement, const QVariantList& values);
    // Sets a member from a column in the stored form named by the type word; false when
    // the word is unknown or the member did not take the value.
    static bool setFromColumn(CHIntent& object, const QString& member, const QString& typeWord,
                              const CDBStatement& statement, int column);

    // Local time in the stored form, "MMM-dd-yyyy hh:mm:ss:zzz ap".
    static QString currentTime();
    // Prints the refusal for a class name that names no registered class.
    static void reportUnregistered(const QString& className);
};
