#pragma once

#include "chintent.h"

#include <QSharedPointer>
#include <QString>
#include <QStringList>

class CDBConnection;

// How stored classes map onto SQLite tables: one table per registered active-record
// class, named after the class, with one column "<member>_h_<TYPEWORD>" per member and
// a link table "<class>_polymorphic" for nested objects and list items. The layout is
// shared with the update manager's own database, so names must not change. Table and
// column names reach SQL text only as quoted identifiers, and only for registered
// classes. Failures are printed on standard output.
class CTableMapping
{
public:
    CTableMapping() = delete;

    // Separator of member name and type word in a column name, and of list items.
    static const QString& typeSeparator(); // "_h_"
    static const QString& listSeparator(); // "|$|"

    // "LONGLONG", "BOOL", ... for a member type id; empty for any other type.
    static QString typeWordOf(int typeId);
    // The reverse, trimmed and without regard to case; 0 for an unknown word.
    static int typeOfWord(const QString& word);
    // Column name of a member; value is looked up when null. Empty when the member is
    // missing or of a type without a column.
    static QString columnNameOf(const CHIntent& prototype, const QString& member, const QVariant* value = nullptr);
    static QString sqlTypeOf(const CHIntent& prototype, const QString& member, const QVariant* value);
    // Splits a column name into member name and type word at its last separator
    // (type words never hold one, member names may). False when there is none.
    static bool splitColumnName(const QString& column, QString& member, QString& typeWord);

    static bool isClassRegistered(const QString& className);
    static HSharedPtr prototypeOf(const QString& className);

    // Quoted names for statement texts.
    static QString quoted(const QString& identifier);
    static QString tableOf(const QString& className);     // "\"<class>\""
    static QString linkTableOf(const QString& className); // "\"<class>_polymorphic\""
    static QString idColumn();                            // "\"h_id_h_LONGLONG\""

    // Creates or synchronises the table of every registered active-record class.
    static void createTables();
    // One class, in one transaction; false when anything failed (rolled back).
    static bool createTable(const HSharedPtr& prototype);
    // 0 no table yet, 1 failed, 2 the table matches the class.
    static int syncTable(const CHIntent& prototype, const QSharedPointer<CDBConnection>& connection);

    // Rows of a registered class's table; -1 on any failure.
    static int countRows(const QString& className);
    // True when every drop succeeded; the names are quoted, so any name is safe.
    static bool dropTables(const QStringList& tables);
    static QStringList listTables();
    static void dumpClassRegistry();
};
