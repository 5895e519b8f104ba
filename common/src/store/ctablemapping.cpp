/*
 * Defines how members map to SQLite columns and keeps the tables in step with the registered
 * classes. A column name joins the member and a type word, so a row can be read back from its
 * column names alone; kTypeWords serves both directions. createTables passes each active-record
 * prototype to createTable, which lets syncTable inspect the table inside a transaction and then
 * either creates everything or commits the adjustments. The row code builds its SQL from the same
 * naming functions, so a changed name no longer fits existing databases. The remaining functions
 * count, list and drop tables or print the registry.
 */
#include "ctablemapping.h"

#include "cdbconnection.h"
#include "cdblease.h"
#include "cdbstatement.h"
#include "cdbstatementguard.h"
#include "chintentregistry.h"

#include <QDebug>

#include <cstdio>

namespace {

// Holds a function instead of a number because the CHIntent list and pointer types supply their
// ids through functions. The id is asked for at each lookup, not when the table is built.
struct TypeWord
{
    const char* word;
    int (*typeId)();
};

int longLongType()
{
    return QMetaType::LongLong;
}
int boolType()
{
    return QMetaType::Bool;
}
int doubleType()
{
    return QMetaType::Double;
}
int stringType()
{
    return QMetaType::QString;
}
int stringListType()
{
    return QMetaType::QStringList;
}

// The words are part of the column names in existing databases. Renaming one makes typeOfWord
// return 0 for old columns, and setFromColumn then refuses them. A new type also needs a branch in
// bindMembers and setFromColumn.
const TypeWord kTypeWords[] = {
    {"LONGLONG", longLongType},
    {"BOOL", boolType},
    {"DOUBLE", doubleType},
    {"STRING", stringType},
    {"STRINGLIST", stringListType},
    {"HINTENT", CHIntent::hSharedPtrTypeId},
    {"INTLIST", CHIntent::intListTypeId},
    {"DOUBLELIST", CHIntent::doubleListTypeId},
    {"BOOLLIST", CHIntent::boolListTypeId},
    {"HINTENTLIST", CHIntent::hIntentListTypeId},
};

// The returned array lives until the end of the full expression, which is long enough for
// constData() as a printf argument but not for a pointer kept beyond it.
QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

// A value handed in by the caller takes precedence and spares the lookup. The result may still be
// null when the prototype has no such member.
const QVariant* valueOf(const CHIntent& prototype, const QString& member, const QVariant* value)
{
    return value != nullptr ? value : prototype.findMember(member);
}

} // namespace

const QString& CTableMapping::typeSeparator()
{
    static const QString separator = QStringLiteral("_h_");
    return separator;
}

const QString& CTableMapping::listSeparator()
{
    static const QString separator = QStringLiteral("|$|");
    return separator;
}

// Only the ids in the table have a word. A plain int variant, for example, gets an empty string
// and so has no column; integers have to be held as long long.
QString CTableMapping::typeWordOf(int typeId)
{
    for (const TypeWord& entry : kTypeWords) {
        if (entry.typeId() == typeId) {
            return QLatin1String(entry.word);
        }
    }
    return QString();
}

// More lenient than the writing side: surrounding blanks and letter case are ignored, so " bool "
// finds BOOL. The 0 for an unknown word is not the id of any type in the table.
int CTableMapping::typeOfWord(const QString& word)
{
    const QString trimmed = word.trimmed();
    for (const TypeWord& entry : kTypeWords) {
        if (trimmed.compare(QLatin1String(entry.word), Qt::CaseInsensitive) == 0) {
            return entry.typeId();
        }
    }
    return 0;
}

// A string member called name becomes name_h_STRING. An empty result means there is no stored
// form: createTable and syncTable skip such a member, while a row write fails on it.
QString CTableMapping::columnNameOf(const CHIntent& prototype, const QString& member, const QVariant* value)
{
    const QVariant* v = valueOf(prototype, member, value);
    if (v == nullptr) {
        return QString();
    }
    const QString word = typeWordOf(v->userType());
    return word.isEmpty() ? QString() : member + typeSeparator() + word;
}

QString CTableMapping::sqlTypeOf(const CHIntent& prototype, const QString& member, const QVariant* value)
{
    const QVariant* v = valueOf(prototype, member, value);
    if (v == nullptr) {
        return QString();
    }
    const int type = v->userType();
    QString sqlType;
    if (type == QMetaType::LongLong) {
        // In SQLite an INTEGER PRIMARY KEY column is the row id itself, which is why insertRow can
        // take the value of last_insert_rowid() as the object's id.
        sqlType = member == QLatin1String(CHIntent::kIdMember) ? QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")
                                                               : QStringLiteral("INTEGER");
    } else if (type == QMetaType::Bool) {
        sqlType = QStringLiteral("VARCHAR(6)");
    } else if (type == QMetaType::Double) {
        sqlType = QStringLiteral("DOUBLE");
    } else if (!typeWordOf(type).isEmpty()) {
        sqlType = QStringLiteral("TEXT");
    } else {
        return QString();
    }
    // NOT NULL also serves as a mark: syncTable takes a column that has it as already belonging to
    // the unique index.
    if (prototype.uniqueMembers().contains(member)) {
        sqlType += QLatin1String(" NOT NULL");
    }
    return sqlType;
}

bool CTableMapping::splitColumnName(const QString& column, QString& member, QString& typeWord)
{
    // Searching from the end lets a member name contain the separator itself: "a_h_b_h_BOOL"
    // splits into "a_h_b" and "BOOL". This works because no type word contains the separator. On
    // false, both outputs are left unchanged.
    const int at = column.lastIndexOf(typeSeparator());
    if (at < 0) {
        return false;
    }
    member = column.left(at);
    typeWord = column.mid(at + typeSeparator().size());
    return true;
}

bool CTableMapping::isClassRegistered(const QString& className)
{
    return CHIntentRegistry::isClassRegistered(className);
}

HSharedPtr CTableMapping::prototypeOf(const QString& className)
{
    return CHIntentRegistry::prototypeOf(className);
}

QString CTableMapping::quoted(const QString& identifier)
{
    return CDBStatement::quoteIdentifier(identifier);
}

QString CTableMapping::tableOf(const QString& className)
{
    return quoted(className);
}

// Each class has its own link table, holding the links in which an object of that class is the
// parent. The suffix is added before quoting, so it ends up inside the quoted name.
QString CTableMapping::linkTableOf(const QString& className)
{
    return quoted(className + QLatin1String("_polymorphic"));
}

// Already quoted, so callers insert it as it is. It has to equal the quoted name that columnNameOf
// gives for the id member, since createTable makes the column under that name.
QString CTableMapping::idColumn()
{
    return QStringLiteral("\"h_id_h_LONGLONG\"");
}

// A class whose table fails is reported and the loop goes on, so one failure does not keep the
// other classes from getting their tables.
void CTableMapping::createTables()
{
    for (const QString& name : CHIntentRegistry::registeredClassNames()) {
        const HSharedPtr prototype = prototypeOf(name);
        if (prototype.isNull() || !prototype->isActiveRecord()) {
            continue;
        }
        if (!createTable(prototype)) {
            std::printf("Error creating table for class %s\n", utf8(prototype->className()).constData());
        }
    }
}

// Does all its work in one transaction. State 1 from syncTable is an error and is rolled back, 0
// means the table has to be created, and 2 means an existing table was adjusted, so only the
// commit remains.
bool CTableMapping::createTable(const HSharedPtr& prototype)
{
    if (prototype.isNull()) {
        return false;
    }
    // A failure leaves no transaction behind: the lease rolls it back or drops the connection.
    const CDBLease lease;
    const QSharedPointer<CDBConnection>& connection = lease.connection();
    if (!connection || !prototype->beginOrCommit(connection, true)) {
        return false;
    }
    const QString className = prototype->className();
    const int state = syncTable(*prototype, connection);
    if (state == 1) {
        prototype->rollback(connection);
        return false;
    }
    if (state == 0) {
        QStringList columns;
        QStringList uniqueColumns;
        for (const QString& member : prototype->memberNames()) {
            const QVariant* value = prototype->findMember(member);
            const QString column = columnNameOf(*prototype, member, value);
            if (column.isEmpty()) {
                continue; // no stored form
            }
            columns.append(quoted(column) + QLatin1Char(' ') + sqlTypeOf(*prototype, member, value));
            if (prototype->uniqueMembers().contains(member)) {
                uniqueColumns.append(quoted(column));
            }
        }
        QStringList statements;
        statements << QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)").arg(tableOf(className), columns.join(','));
        // All unique members share one index, so it is their combination that must be unique. With
        // unique members a and b, two rows may have the same a as long as b differs.
        if (!uniqueColumns.isEmpty()) {
            statements << QStringLiteral("CREATE UNIQUE INDEX %1 ON %2 (%3)")
                              .arg(quoted(className + QLatin1String("_index")), tableOf(className),
                                   uniqueColumns.join(','));
        }
        const QString links = linkTableOf(className);
        // A child is identified by id and type together, because ids repeat across the tables of
        // different classes. removeRow deletes by exactly these column names.
        statements << QStringLiteral("CREATE TABLE IF NOT EXISTS %1 ( h_id INTEGER PRIMARY KEY AUTOINCREMENT,"
                                     "parent_id INTEGER NOT NULL,child_id INTEGER NOT NULL,"
                                     "child_type TEXT NOT NULL,child_name TEXT NOT NULL)")
                          .arg(links);
        statements << QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 ( parent_id ,child_name)")
                          .arg(quoted(className + QLatin1String("_index_ONE")), links);
        // This index fits the deletion of all links of one parent in removeRow. The next one fits
        // its deletion of a single link by parent, child id and child type.
        statements << QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 ( parent_id )")
                          .arg(quoted(className + QLatin1String("_index_TWO")), links);
        statements << QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 ( parent_id ,child_id,child_type)")
                          .arg(quoted(className + QLatin1String("_index_THREE")), links);
        for (const QString& sql : statements) {
            if (!prototype->executeSql(connection, sql, true)) {
                return false;
            }
        }
    }
    return prototype->beginOrCommit(connection, false);
}

// Returns 0 when no table is found, 1 on an error and 2 when the table exists and now has the
// needed columns. It neither begins nor ends a transaction; the caller rolls back on 1.
int CTableMapping::syncTable(const CHIntent& prototype, const QSharedPointer<CDBConnection>& connection)
{
    if (!connection) {
        return 1;
    }
    const QString className = prototype.className();
    QStringList missing = prototype.memberNames();
    QStringList uniqueLeft = prototype.uniqueMembers();
    QStringList notNullColumns;
    {
        // The table description is finished with before the table is changed.
        CDBStatementGuard pragma(*connection, QStringLiteral("pragma table_info( %1 )").arg(tableOf(className)));
        if (!pragma) {
            return 1;
        }
        if (!pragma->execute() || pragma->columnCount() == 0) {
            return 0;
        }
        int nameIndex = -1;
        int notNullIndex = -1;
        for (int i = 0; i < pragma->columnCount(); ++i) {
            if (pragma->columnName(i) == QLatin1String("name")) {
                nameIndex = i;
            } else if (pragma->columnName(i) == QLatin1String("notnull")) {
                notNullIndex = i;
            }
        }
        // The execute call above already stands on the first row, so next() is called only at the
        // end. The continue inside the loop jumps to that condition and still advances.
        do {
            const QString column = pragma->columnText(nameIndex);
            const bool notNull = pragma->columnInt(notNullIndex) != 0;
            QString member;
            QString word;
            if (!splitColumnName(column, member, word)) {
                continue;
            }
            // The removal has to be the first operand: it strikes the member off the missing list
            // even when the types agree. A differing type is only printed, and the column is not
            // altered.
            if (missing.removeAll(member) > 0 && typeOfWord(word) != prototype.memberType(member)) {
                std::printf("Error %s data mismatch for variable %s got %s type from table\n",
                            utf8(className).constData(), utf8(member).constData(), utf8(word).constData());
            }
            // What stays in uniqueLeft are the unique members that the table does not yet hold as
            // NOT NULL. These decide below whether the index is rebuilt.
            if (notNull) {
                uniqueLeft.removeAll(member);
                notNullColumns.append(column);
            }
        } while (pragma->next());
    }

    for (const QString& member : missing) {
        const QVariant* value = prototype.findMember(member);
        const QString column = columnNameOf(prototype, member, value);
        if (column.isEmpty()) {
            continue;
        }
        // SQLite refuses to add a NOT NULL column without a non-null default, so the DEFAULT is
        // needed for unique members. Existing rows read 0 in the new column, which setFromColumn
        // turns into false for a bool member.
        const QString sql = QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3 DEFAULT 0")
                                .arg(tableOf(className), quoted(column), sqlTypeOf(prototype, member, value));
        if (!prototype.executeSql(connection, sql, false)) {
            return 1;
        }
    }
    if (uniqueLeft.isEmpty()) {
        return 2;
    }
    QStringList indexColumns;
    for (const QString& member : uniqueLeft) {
        const QString column = columnNameOf(prototype, member);
        if (!column.isEmpty()) {
            indexColumns.append(quoted(column));
        }
    }
    // The rebuilt index must also cover the columns that were unique before. If a is already NOT
    // NULL in the table and b is a new unique member, the index is made over b and a.
    for (const QString& column : notNullColumns) {
        indexColumns.append(quoted(column));
    }
    const QString index = quoted(className + QLatin1String("_index"));
    // The old index has the same name, so without the DROP the IF NOT EXISTS would keep it with
    // its old columns.
    if (!prototype.executeSql(connection, QStringLiteral("DROP INDEX IF EXISTS %1").arg(index), false) ||
        !prototype.executeSql(connection,
                              QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                                  .arg(index, tableOf(className), indexColumns.join(',')),
                              false)) {
        return 1;
    }
    return 2;
}

// A result of -1 means an unknown class or a failed query, while 0 is a table without rows. The
// class check comes first, so no SQL is run for an unregistered name.
int CTableMapping::countRows(const QString& className)
{
    if (className.isEmpty() || !isClassRegistered(className)) {
        return -1;
    }
    const CDBLease lease;
    const CDBStatementGuard statement(*lease.connection(),
                                      QStringLiteral("SELECT Count(*) FROM %1").arg(tableOf(className)));
    if (!statement) {
        return -1;
    }
    int rows = -1;
    if (statement->execute()) {
        if (statement->columnCount() == 1) {
            rows = statement->columnInt(0);
        }
    } else {
        statement->reportError(QString());
    }
    return rows;
}

// Takes plain table names and quotes them itself. Only the tables listed are dropped, so a class's
// link table has to be named as well. A failure does not stop the loop; the result is true only if
// every drop succeeded, and also for an empty list.
bool CTableMapping::dropTables(const QStringList& tables)
{
    bool all = true;
    for (const QString& table : tables) {
        const CDBLease lease;
        const CDBStatementGuard statement(*lease.connection(), QStringLiteral("DROP TABLE %1").arg(quoted(table)));
        if (!statement) {
            all = false;
        } else if (!statement->execute()) {
            statement->reportError(table);
            all = false;
        }
    }
    return all;
}

// Once a table with AUTOINCREMENT exists, the result also contains sqlite_sequence, which SQLite
// maintains itself and does not allow to be dropped. A failed query gives an empty list.
QStringList CTableMapping::listTables()
{
    const CDBLease lease;
    QStringList names;
    const CDBStatementGuard statement(*lease.connection(),
                                      QStringLiteral("SELECT Name FROM sqlite_master WHERE type = ?"));
    if (!statement) {
        return names;
    }
    const QByteArray kind("table");
    statement->bindText(1, kind.constData(), kind.size());
    if (statement->execute()) {
        int nameIndex = -1;
        for (int i = 0; i < statement->columnCount(); ++i) {
            // The query spells the column "Name", so the lookup ignores case and does not depend
            // on the spelling that comes back.
            if (statement->columnName(i).compare(QLatin1String("name"), Qt::CaseInsensitive) == 0) {
                nameIndex = i;
            }
        }
        if (statement->columnCount() > 0) {
            do {
                names.append(statement->columnText(nameIndex));
            } while (statement->next());
        }
    } else {
        statement->reportError(QStringLiteral("sqlite_master"));
    }
    return names;
}

// Prints each registered name beside the class name its prototype reports, so a mismatch between
// the two shows up. A null prototype prints as empty text.
void CTableMapping::dumpClassRegistry()
{
    for (const QString& name : CHIntentRegistry::registeredClassNames()) {
        const HSharedPtr prototype = prototypeOf(name);
        qDebug().noquote() << name << "=" << (prototype ? prototype->className() : QString());
    }
}
