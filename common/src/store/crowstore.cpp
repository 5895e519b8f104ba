/*
 * Stores one object as one row of its class's table and reads it back. A write turns the member
 * list into column names and positional parameters, and bindAll fills those from the same list
 * through bindMembers. A reload goes the other way, from column name through splitColumnName to
 * setFromColumn, so both directions must agree on every stored form. Insert and update write the
 * row before its children, because the children need the row id; removal takes the children first.
 * A failing step returns at once, and the call that began the transaction is the one that rolls it
 * back.
 */
#include "crowstore.h"

#include "cchildlinks.h"
#include "cdbconnection.h"
#include "cdbstatement.h"
#include "cdbstatementguard.h"
#include "chintentregistry.h"
#include "ctablemapping.h"

#include <QDateTime>

#include <cstdio>

namespace {

const QString kId = QLatin1String(CHIntent::kIdMember);
const QString kOwnerId = QLatin1String(CHIntent::kOwnerIdMember);
const QString kOwnerType = QLatin1String(CHIntent::kOwnerTypeMember);
const QString kCreatedAt = QLatin1String(CHIntent::kCreatedAtMember);
const QString kUpdateAt = QLatin1String(CHIntent::kUpdateAtMember);

// The position is the index in the member list, so the fourth member is bound as :m3. The SQL text
// and bindAll must therefore work from the same list in the same order.
QString parameterName(int position)
{
    return QStringLiteral(":m%1").arg(position);
}

// The length passed is the number of UTF-8 bytes, not of characters: one "é" counts as 2. The byte
// array lives only until this function returns.
bool bindUtf8(CDBStatement* statement, int index, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return statement->bindText(index, bytes.constData(), bytes.size());
}

// Reverses the join done in bindMembers. Without the test for empty text, split would return one
// empty piece and an empty list would come back with one item.
QStringList splitList(const QString& text)
{
    // Empty pieces are kept: an item may be empty.
    return text.isEmpty() ? QStringList() : text.split(CTableMapping::listSeparator());
}

qint64 rowIdOf(const CHIntent& object)
{
    bool found = false;
    return object.getLongLong(kId, found);
}

// Binds every member whose parameter occurs in the statement, and the row id.
bool bindAll(const CHIntent& object, CDBStatement* statement, const QStringList& members, qint64 rowId)
{
    // An index of 0 means the statement has no such parameter, and the member is passed over. A
    // parameter that does occur must get a value: a member that is not found, or whose type has no
    // stored form, fails the whole write.
    for (int i = 0; i < members.size(); ++i) {
        const int index = statement->bindParameterIndex(parameterName(i));
        if (index == 0) {
            continue;
        }
        const QVariant* value = object.findMember(members.at(i));
        if (value == nullptr || !CRowStore::bindMembers(object, members.at(i), index, statement, *value)) {
            return false;
        }
    }
    // Only the UPDATE names :rowid. The INSERT has no such parameter, so the row id of 0 that
    // insertRow passes is never bound.
    const int rowIndex = statement->bindParameterIndex(QStringLiteral(":rowid"));
    return rowIndex == 0 || statement->bindInt64(rowIndex, rowId);
}

// Prepares, binds and executes a write of the object's row; reports a failure with the
// class name and rolls back when asked.
bool runWrite(CHIntent& object, const CRowStore::Connection& connection, const QString& sql, const QStringList& members,
              qint64 rowId, bool rollbackOnError)
{
    bool ok = false;
    {
        // The inner block destroys the statement guard before the rollback below, and the error is
        // reported while the statement still exists. If preparing failed there is no statement to
        // report on, and ok stays false.
        const CDBStatementGuard statement(*connection, sql);
        ok = statement && bindAll(object, statement.get(), members, rowId) && statement->execute();
        if (statement && !ok) {
            statement->reportError(object.className());
        }
    }
    if (!ok && rollbackOnError) {
        object.rollback(connection);
    }
    return ok;
}

// Column names for every member; empty when a member has no stored form, which makes
// the write fail instead of silently dropping the value.
bool columnsOf(const CHIntent& object, const QStringList& members, QStringList& columns)
{
    // Columns are appended in member order, so columns.at(i) belongs to members.at(i) and to
    // parameter :m followed by i. On failure the list may be partly filled and must not be used.
    for (const QString& member : members) {
        const QString column = CTableMapping::columnNameOf(object, member);
        if (column.isEmpty()) {
            std::printf("%s Error :: member %s has no stored form\n", object.className().toUtf8().constData(),
                        member.toUtf8().constData());
            return false;
        }
        columns.append(CTableMapping::quoted(column));
    }
    return true;
}

// SQLite keeps the last insert id per connection, so other connections cannot disturb it, but a
// further insert on this one replaces it. It has to be read before the child phase inserts rows of
// its own. The result is 0 when the query fails or yields no value.
qint64 readLastInsertId(const CHIntent& object, const CRowStore::Connection& connection)
{
    const CDBStatementGuard statement(*connection, QStringLiteral("SELECT last_insert_rowid()"));
    if (!statement) {
        return 0;
    }
    qint64 id = 0;
    bool found = false;
    if (statement->execute()) {
        id = statement->columnInt64(0, &found);
    }
    if (!found) {
        statement->reportError(object.className());
        id = 0;
    }
    return id;
}

// The object's own row into its members; false (rowMissing set when there is none)
// when it cannot be read.
bool readRow(CHIntent& object, CDBConnection& connection, qint64 id, bool* rowMissing)
{
    const CDBStatementGuard statement(connection,
                                      QStringLiteral("SELECT * FROM %1 WHERE %2 = ?")
                                          .arg(CTableMapping::tableOf(object.className()), CTableMapping::idColumn()));
    if (!statement) {
        return false;
    }
    if (!statement->bindInt64(1, id) || !statement->execute()) {
        statement->reportError(QString());
        return false;
    }
    // After a successful execute, a column count of 0 is taken as "no such row". This is the only
    // exit that sets rowMissing, so a failed prepare, bind or execute stays distinguishable from a
    // missing row.
    if (statement->columnCount() == 0) {
        if (rowMissing != nullptr) {
            *rowMissing = true;
        }
        return false;
    }
    // Columns are matched by name, not by position, so their order in the table does not matter. A
    // column whose name has no type part, or whose member the object does not have, is skipped.
    for (int i = 0; i < statement->columnCount(); ++i) {
        QString member;
        QString word;
        if (CTableMapping::splitColumnName(statement->columnName(i), member, word) && object.hasMember(member)) {
            CRowStore::setFromColumn(object, member, word, *statement, i);
        }
    }
    return true;
}

} // namespace

// With "ap" in the format, hh runs on the 12-hour clock: 14:07 and 9.042 seconds gives
// "02:07:09:042 pm". The text begins with the month name, so sorting it as a string does not give
// time order.
QString CRowStore::currentTime()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("MMM-dd-yyyy hh:mm:ss:zzz ap"));
}

void CRowStore::reportUnregistered(const QString& className)
{
    std::printf("Class %s not registered or doesn't exist\n", className.toUtf8().constData());
}

// Works in a fixed order: stamp the owner and time members, insert the row, fetch its id, store
// the id in the object, then insert the children with that id. A nested call, with an owner class,
// neither begins nor ends a transaction; it returns 0 and leaves the rollback to the top-level
// call.
qint64 CRowStore::insertRow(CHIntent& object, const Connection& connection, qint64 ownerId, const QString& ownerClass)
{
    const bool topLevel = ownerClass.isEmpty();
    const QString className = object.className();
    if (!connection || !CTableMapping::isClassRegistered(className)) {
        reportUnregistered(className);
        return 0;
    }
    if (topLevel && !object.beginOrCommit(connection, true)) {
        return 0;
    }
    // These four are set before the member list is taken, so they go into the same INSERT as the
    // other members. removeRow later uses the owner id and type to find the link row.
    object.setLongLong(kOwnerId, ownerId);
    object.setString(kOwnerType, ownerClass);
    object.setString(kCreatedAt, currentTime());
    object.setString(kUpdateAt, currentTime());

    QStringList members = object.memberNames();
    // The id is left out so that SQLite assigns it through the AUTOINCREMENT column.
    members.removeAll(kId);
    QStringList columns;
    if (!columnsOf(object, members, columns)) {
        if (topLevel) {
            object.rollback(connection);
        }
        return 0;
    }
    QStringList parameters;
    for (int i = 0; i < members.size(); ++i) {
        parameters.append(parameterName(i));
    }
    // For the members name (a string) and age (an integer) the columns are name_h_STRING and
    // age_h_LONGLONG, and the values are :m0,:m1. All three texts go into one arg() call, so a
    // percent sign inside a name is not taken for a marker.
    const QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES(%3);")
                            .arg(CTableMapping::tableOf(className), columns.join(','), parameters.join(','));
    // runWrite has already rolled back if this is a top-level insert, so nothing remains to be
    // undone here.
    if (!runWrite(object, connection, sql, members, 0, topLevel)) {
        return 0;
    }
    const qint64 id = readLastInsertId(object, connection);
    if (id == 0) {
        if (topLevel) {
            object.rollback(connection);
        }
        return 0;
    }
    object.setLongLong(kId, id);
    // The object must carry its new id before this point, and the children receive it as their
    // owner id.
    if (!CChildLinks::insertPhase(object, connection, id, className)) {
        if (topLevel) {
            object.rollback(connection);
        }
        return 0;
    }
    if (topLevel && !object.beginOrCommit(connection, false)) {
        return 0;
    }
    return id;
}

// The object's own id member selects the row in both modes. A reload reads the row first and then
// the children, and a write goes through members, columns, row and children inside the
// transaction.
qint64 CRowStore::updateRow(CHIntent& object, const Connection& connection, bool write, bool ownTransaction, int depth,
                            bool* rowMissing)
{
    if (rowMissing != nullptr) {
        *rowMissing = false;
    }
    const QString className = object.className();
    const qint64 id = rowIdOf(object);
    if (!connection || !CTableMapping::isClassRegistered(className)) {
        reportUnregistered(className);
        return 0;
    }
    if (!write) {
        // Depths 0 to 64 are followed and 65 is refused. The check applies to reloads only, since
        // a write does not use depth.
        if (depth > kMaxDepth) {
            CChildLinks::reportTooDeep(className);
            return 0;
        }
        if (!readRow(object, *connection, id, rowMissing)) {
            return 0;
        }
        return CChildLinks::reloadPhase(object, connection, id, className, depth) ? id : 0;
    }

    if (ownTransaction && !object.beginOrCommit(connection, true)) {
        return 0;
    }
    object.setString(kUpdateAt, currentTime());
    QStringList members;
    // A member holding an invalid value is left out, so its column keeps what it has. Kept in, it
    // would have no type word, and columnsOf would fail the whole update.
    for (const QString& member : object.memberNames()) {
        const QVariant* value = object.findMember(member);
        if (value != nullptr && value->isValid()) {
            members.append(member);
        }
    }
    QStringList columns;
    if (!columnsOf(object, members, columns)) {
        if (ownTransaction) {
            object.rollback(connection);
        }
        return 0;
    }
    QStringList assignments;
    for (int i = 0; i < columns.size(); ++i) {
        assignments.append(columns.at(i) + QLatin1Char('=') + parameterName(i));
    }
    // Two members give "UPDATE ... SET a_h_STRING=:m0,b_h_BOOL=:m1 WHERE ... = :rowid", with the
    // names quoted. The assignments are put in after arg() has run, so a percent sign in a column
    // name cannot be read as a marker.
    QString sql = QStringLiteral("UPDATE %1 SET <replace> WHERE %2 = :rowid")
                      .arg(CTableMapping::tableOf(className), CTableMapping::idColumn());
    sql.replace(QLatin1String("<replace>"), assignments.join(','));
    if (!runWrite(object, connection, sql, members, id, ownTransaction)) {
        return 0;
    }
    // An object whose row is gone stores nothing: that is no success.
    if (connection->changes() == 0) {
        std::printf("%s Error :: no row %lld to update\n", className.toUtf8().constData(), static_cast<long long>(id));
        if (ownTransaction) {
            object.rollback(connection);
        }
        return 0;
    }
    // Must stay behind the changes() test: the count belongs to the latest write on the
    // connection, and statements for the children would replace it.
    if (!CChildLinks::updatePhase(object, connection, id, className)) {
        if (ownTransaction) {
            object.rollback(connection);
        }
        return 0;
    }
    if (ownTransaction && !object.beginOrCommit(connection, false)) {
        return 0;
    }
    return id;
}

// An object with an id below 1 has no row, so only the child phase and the reset run for it. With
// a row, the order is children, link from the owner, own links, then the row itself.
bool CRowStore::removeRow(CHIntent& object, const Connection& connection, bool ownTransaction, int depth)
{
    if (!connection) {
        return false;
    }
    const QString className = object.className();
    if (ownTransaction && !object.beginOrCommit(connection, true)) {
        return false;
    }
    // Used where no other call handles the rollback. The executeSql calls below receive
    // ownTransaction themselves, so their failures return false directly.
    const auto fail = [&]() {
        if (ownTransaction) {
            object.rollback(connection);
        }
        return false;
    };
    const qint64 id = rowIdOf(object);
    if (!CChildLinks::removePhase(object, connection, id, className, depth)) {
        return fail();
    }
    if (id >= 1) {
        if (!CTableMapping::isClassRegistered(className)) {
            reportUnregistered(className);
            return fail();
        }
        bool found = false;
        const QString ownerClass = object.getString(kOwnerType, found);
        const qint64 ownerId = object.getLongLong(kOwnerId, found);
        // A top-level insert stores an empty owner class, so such an object has no link to delete.
        if (!ownerClass.isEmpty() && ownerId != -1) {
            // An owner that is not a registered class has no link table we may name.
            if (CTableMapping::isClassRegistered(ownerClass)) {
                // Row ids are unique only within one table, so a child of another class may have
                // the same id under the same parent. The child_type condition keeps that child's
                // link. The three values must follow the order of the question marks.
                if (!object.executeSql(connection,
                                       QStringLiteral("DELETE FROM %1 WHERE parent_id = ? AND child_id = ? AND "
                                                      "child_type = ?")
                                           .arg(CTableMapping::linkTableOf(ownerClass)),
                                       QVariantList{ownerId, id, className}, ownTransaction)) {
                    return false;
                }
            } else {
                reportUnregistered(ownerClass);
            }
        }
        if (!object.executeSql(
                connection,
                QStringLiteral("DELETE FROM %1 WHERE parent_id = ?").arg(CTableMapping::linkTableOf(className)),
                QVariantList{id}, ownTransaction) ||
            !object.executeSql(connection,
                               QStringLiteral("DELETE FROM %1 WHERE %2 = ?")
                                   .arg(CTableMapping::tableOf(className), CTableMapping::idColumn()),
                               QVariantList{id}, ownTransaction)) {
            return false;
        }
    }
    object.resetStandardMembers();
    return !ownTransaction || object.beginOrCommit(connection, false);
}

// Each form chosen here needs its counterpart in setFromColumn. Changing one side alone would make
// stored rows read back wrongly.
bool CRowStore::bindMembers(const CHIntent& /*object*/, const QString& /*member*/, int index, CDBStatement* statement,
                            const QVariant& value)
{
    if (statement == nullptr) {
        return false;
    }
    const int type = value.userType();
    switch (type) {
    case QMetaType::LongLong:
        return statement->bindInt64(index, value.toLongLong());
    case QMetaType::Double:
        return statement->bindDouble(index, value.toDouble());
    case QMetaType::Bool:
        return bindUtf8(statement, index, value.toBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
    case QMetaType::QString:
        return bindUtf8(statement, index, value.toString());
    case QMetaType::QStringList:
        return bindUtf8(statement, index, value.toStringList().join(CTableMapping::listSeparator()));
    default:
        break;
    }
    // Numeric and bool lists become one text joined by the list separator: 1, 2, 3 is stored as
    // "1|$|2|$|3", and an empty list as empty text.
    QStringList pieces;
    if (type == CHIntent::intListTypeId()) {
        for (qlonglong item : value.value<IntList>()) {
            pieces.append(QString::number(item));
        }
    } else if (type == CHIntent::doubleListTypeId()) {
        for (double item : value.value<DoubleList>()) {
            pieces.append(QStringLiteral("%1").arg(item));
        }
    } else if (type == CHIntent::boolListTypeId()) {
        for (bool item : value.value<BoolList>()) {
            pieces.append(item ? QStringLiteral("1") : QStringLiteral("0"));
        }
    } else if (type == CHIntent::hSharedPtrTypeId()) {
        // Only the class name goes into the column, which is enough to create an instance of the
        // right class on reload. The nested object's own members are not written here.
        const HSharedPtr nested = value.value<HSharedPtr>();
        return bindUtf8(statement, index, nested.isNull() ? QString() : nested->className());
    } else if (type == CHIntent::hIntentListTypeId()) {
        const HIntentList items = value.value<HIntentList>();
        // The first item's class name stands for the list. An empty list, or one whose first item
        // is null, gives empty text.
        const bool named = !items.isEmpty() && !items.first().isNull();
        return bindUtf8(statement, index, named ? items.first()->className() : QString());
    } else {
        return false;
    }
    return bindUtf8(statement, index, pieces.join(CTableMapping::listSeparator()));
}

bool CRowStore::bindValues(CDBStatement* statement, const QVariantList& values)
{
    for (int i = 0; i < values.size(); ++i) {
        const QVariant& value = values.at(i);
        const int type = value.userType();
        // Only the two integer types keep their kind. A double or bool passed here is bound as its
        // text, unlike in bindMembers.
        const bool ok = type == QMetaType::LongLong || type == QMetaType::Int
                            ? statement->bindInt64(i + 1, value.toLongLong())
                            : bindUtf8(statement, i + 1, value.toString());
        if (!ok) {
            return false;
        }
    }
    return true;
}

bool CRowStore::setFromColumn(CHIntent& object, const QString& member, const QString& typeWord,
                              const CDBStatement& statement, int column)
{
    // An unknown word gives type 0, which matches no branch below and ends in false with the
    // member untouched.
    const int type = CTableMapping::typeOfWord(typeWord);
    if (type == QMetaType::LongLong) {
        return object.setLongLong(member, statement.columnInt64(column));
    }
    if (type == QMetaType::Double) {
        return object.setDouble(member, statement.columnDouble(column));
    }
    const QString text = statement.columnText(column);
    if (type == QMetaType::Bool) {
        // The comparison is exact: "TRUE" is true, and any other text, such as "true" or "0", is
        // false.
        return object.setBool(member, text == QLatin1String("TRUE"));
    }
    if (type == QMetaType::QString) {
        return object.setString(member, text);
    }
    if (type == QMetaType::QStringList) {
        return object.setStringList(member, splitList(text));
    }
    if (type == CHIntent::intListTypeId()) {
        IntList items;
        for (const QString& piece : splitList(text)) {
            bool ok = false;
            const qlonglong item = piece.toLongLong(&ok, 10);
            // An unreadable piece becomes 0 instead of being dropped, so the later items keep
            // their positions: "4|$|x|$|6" gives 4, 0, 6.
            items.append(ok ? item : 0);
        }
        return object.setIntList(member, items);
    }
    if (type == CHIntent::doubleListTypeId()) {
        DoubleList items;
        for (const QString& piece : splitList(text)) {
            bool ok = false;
            const double item = piece.toDouble(&ok);
            items.append(ok ? item : 0.0);
        }
        return object.setDoubleList(member, items);
    }
    if (type == CHIntent::boolListTypeId()) {
        BoolList items;
        for (const QString& piece : splitList(text)) {
            bool ok = false;
            const qlonglong item = piece.toLongLong(&ok, 10);
            items.append(ok && item != 0);
        }
        return object.setBoolList(member, items);
    }
    if (type == CHIntent::hSharedPtrTypeId()) {
        // The text is the class name written by bindMembers. When it yields no instance, the
        // member is left as it was.
        const HSharedPtr nested = CHIntentRegistry::createInstance(text, false);
        return !nested.isNull() && object.setObject(member, nested, false);
    }
    if (type == CHIntent::hIntentListTypeId()) {
        // The stored class name is ignored and the member starts as an empty list. In updateRow
        // the child phase runs after this.
        return object.setObjectList(member, HIntentList(), false);
    }
    return false;
}
