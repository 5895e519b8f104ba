/*
 * Answers one question across several classes with a single SELECT and turns each row into an
 * anonymous object. The selection is expanded and resolved to columns, the condition is rewritten
 * as a WHERE text with question marks, and the rows are then read by position. The column records
 * must stay parallel to the select list, and the bound values must follow the order of the
 * question marks. Nested objects take a second step per row, because their links are found through
 * the row ids that the first step collects.
 */
#include "cjoinquery.h"

#include "cchildlinks.h"
#include "cconditionparser.h"
#include "cdbconnection.h"
#include "cdblease.h"
#include "cdbstatement.h"
#include "cdbstatementguard.h"
#include "chintentregistry.h"
#include "cquerybuilder.h"
#include "crowstore.h"
#include "ctablemapping.h"

#include <QMap>
#include <QVariant>

namespace {

const QString kClassSeparator = QStringLiteral("___");
const QString kIdColumn = QStringLiteral("h_id_h_LONGLONG");
constexpr int kStepDone = 101; // SQLite's "no more rows"

// What each selected column is, in select-list order, so that rows are read by
// position rather than by parsing the aliases back.
struct ColumnInfo
{
    QString className;
    QString member; // the result member's name
    int type = 0;
    QString ownMember; // the class's own member, for nested objects and lists
    bool hiddenId = false;
};

// Made while a row's columns are read and used once they are all in, since links can be selected
// only when the row's ids are known.
struct NestedNote
{
    QString member;
    QString className;
    QString ownMember;
    bool isList = false;
};

QString removeBlanks(const QString& item)
{
    QString result = item;
    result.remove(QLatin1Char(' '));
    result.remove(QLatin1Char('\t'));
    return result;
}

// Expands "Class.*" items (a parenthesised part after the asterisk is dropped).
bool expandSelection(QStringList& selection)
{
    // Expanded names go to the end of the list, so the order changes: Foo.* and Bar.x, where Foo
    // has members a and b, become Bar.x, Foo.a, Foo.b. Each expansion removes one starred item
    // before the walk restarts. An item without a dot fails, with the earlier changes left in the
    // list.
    for (int i = 0; i < selection.size(); ++i) {
        selection[i] = removeBlanks(selection.at(i));
        const QString& item = selection.at(i);
        const int dot = item.indexOf(QLatin1Char('.'));
        if (dot < 0) {
            return false;
        }
        if (item.midRef(dot + 1).startsWith(QLatin1Char('*'))) {
            const QString className = item.left(dot);
            selection.removeAt(i);
            if (!CQueryBuilder::qualifiedMemberNames(className, selection)) {
                return false;
            }
            i = -1; // walk again from the first item
        }
    }
    return true;
}

// Fails on an empty text, which is how a name that qualifiedColumn() refused gets caught, and on a
// star, because the callers need one real column.
bool splitResolved(const QString& resolved, QString& className, QString& column)
{
    const int dot = resolved.indexOf(QLatin1Char('.'));
    if (dot < 0) {
        return false;
    }
    className = resolved.left(dot);
    column = resolved.mid(dot + 1);
    return column != QLatin1String("*");
}

// Loads the nested objects and lists of one result object from their link rows.
bool loadNested(CHIntent& result, const QSharedPointer<CDBConnection>& connection, const QList<NestedNote>& notes,
                const QMap<QString, qint64>& rowIds)
{
    for (const NestedNote& note : notes) {
        const HSharedPtr prototype = CTableMapping::prototypeOf(note.className);
        if (prototype.isNull()) {
            return false;
        }
        const QList<CChildLinks::Link> links = CChildLinks::selectChildLinks(
            *prototype, connection, note.ownMember, note.className, rowIds.value(note.className, 0));
        for (const CChildLinks::Link& link : links) {
            const HSharedPtr child = CHIntentRegistry::createInstance(link.childClass, false);
            if (child.isNull()) {
                return false;
            }
            child->setLongLong(QLatin1String(CHIntent::kIdMember), link.childId);
            // A child whose row gives no positive result is passed over and the rest still load,
            // whereas a child class that cannot be instantiated fails the whole query.
            if (CRowStore::updateRow(*child, connection, false, false) <= 0) {
                continue;
            }
            if (note.isList) {
                result.appendToObjectList(note.member, child, false);
            } else {
                result.setObject(note.member, child, false);
            }
        }
    }
    return true;
}

} // namespace

HIntentList CJoinQuery::findByConditionJoin(QStringList& selection, bool& ok, const QString& condition,
                                            QString& groupBy, bool distinct, int offset, int count)
{
    // Stays false until the end, so each early return below reports failure with an empty list.
    ok = false;
    HIntentList results;
    if (selection.isEmpty()) {
        return results;
    }
    QString normalised;
    if (!condition.isEmpty()) {
        CConditionParser parser(condition);
        normalised = parser.parse();
        if (normalised.isEmpty()) {
            return results;
        }
    }
    if (!expandSelection(selection)) {
        return results;
    }

    QStringList selectList;
    QList<ColumnInfo> columns;
    QStringList selectedClasses;
    QStringList idNotes; // classes whose id column is fetched without being asked for
    for (const QString& item : selection) {
        QString target = item;
        QString resultName;
        const bool aliased = item.contains(QLatin1Char('(')) && item.contains(QLatin1Char(')'));
        if (aliased) {
            // Foo.bar(x) first becomes Foo.bar(x without its closing bracket; the opening one is
            // found at 7, so the target is Foo.bar and the result name is x.
            QString stripped = item;
            stripped.remove(QLatin1Char(')'));
            const int open = stripped.indexOf(QLatin1Char('('));
            target = stripped.left(open);
            resultName = stripped.mid(open + 1);
        } else {
            resultName = item.mid(item.indexOf(QLatin1Char('.')) + 1);
        }
        const QString resolved = CQueryBuilder::qualifiedColumn(target);
        QString className;
        QString column;
        if (resolved.isEmpty() || resultName.isEmpty() || !splitResolved(resolved, className, column)) {
            return results;
        }
        ColumnInfo info;
        info.className = className;
        info.member = resultName;
        QString ownMember;
        QString typeWord;
        CTableMapping::splitColumnName(column, ownMember, typeWord);
        info.ownMember = ownMember;
        info.type = CTableMapping::typeOfWord(typeWord);
        QString aliasWord = typeWord;
        if (typeWord.contains(QLatin1String("HINTENT"))) {
            aliasWord += QLatin1String("_orig_") + ownMember;
        }
        selectList.append(CQueryBuilder::quotedQualified(resolved) + QLatin1String(" AS ") +
                          CTableMapping::quoted(className + kClassSeparator + resultName +
                                                CTableMapping::typeSeparator() + aliasWord));
        columns.append(info);
        // A class enters both lists on its first column only. Selecting the id column withdraws
        // the note, and later columns of the class cannot bring it back because the class is
        // already known.
        if (!selectedClasses.contains(className)) {
            selectedClasses.append(className);
            idNotes.append(className);
        }
        if (column == kIdColumn) {
            idNotes.removeAll(className);
        }
    }
    // These columns follow all the requested ones, and each gets its record in the same step, so
    // position i means the same in both lists. The row id is needed to find nested objects even
    // when the caller did not select it.
    for (const QString& className : idNotes) {
        selectList.append(CQueryBuilder::quotedQualified(className + QLatin1Char('.') + kIdColumn) +
                          QLatin1String(" AS ") + CTableMapping::quoted(className + kClassSeparator + kIdColumn));
        ColumnInfo info;
        info.className = className;
        info.member = QLatin1String(CHIntent::kIdMember);
        info.type = QMetaType::LongLong;
        info.hiddenId = true;
        columns.append(info);
    }

    QVariantList values;
    QString where;
    QStringList otherClasses;
    for (const QString& token : CQueryBuilder::tokensOf(normalised)) {
        if (CQueryBuilder::isLogicalToken(token)) {
            where += QLatin1Char(' ') + token + QLatin1Char(' ');
            continue;
        }
        QString identifier;
        QString op;
        QString value;
        if (!CQueryBuilder::splitComparison(token, identifier, op, value)) {
            return results;
        }
        QStringList resolvedNames;
        const QString left = CQueryBuilder::qualifiedColumn(identifier);
        QString className;
        QString column;
        if (!splitResolved(left, className, column)) {
            return results;
        }
        resolvedNames.append(className);
        QString right;
        QString literal;
        // A literal becomes a question mark and its text joins the values. A name becomes a quoted
        // column, which is how classes are joined: Foo.a = Bar.b compares a column of each.
        if (CQueryBuilder::literalOf(value, literal)) {
            right = QStringLiteral("?");
            values.append(literal);
        } else {
            const QString resolvedRight = CQueryBuilder::qualifiedColumn(value);
            if (!splitResolved(resolvedRight, className, column)) {
                return results;
            }
            resolvedNames.append(className);
            right = CQueryBuilder::quotedQualified(resolvedRight);
        }
        for (const QString& name : resolvedNames) {
            // A class named only in the condition must still reach the FROM list, or its columns
            // would not resolve; the two checks keep a table from being listed twice.
            if (!selectedClasses.contains(name) && !otherClasses.contains(name)) {
                otherClasses.append(name);
            }
        }
        where += CQueryBuilder::quotedQualified(left) + QLatin1Char(' ') + op + QLatin1Char(' ') + right;
    }

    QStringList fromList;
    // Tables separated by commas form every combination of their rows, so the condition has to tie
    // the classes together. Columns are qualified by class name, so tableOf() has to give a table
    // that SQL can address by that name.
    for (const QString& className : selectedClasses + otherClasses) {
        fromList.append(CTableMapping::tableOf(className));
    }
    QString sql = (distinct ? QStringLiteral("SELECT DISTINCT ") : QStringLiteral("SELECT ")) +
                  selectList.join(QLatin1String(", ")) + QLatin1String(" FROM ") + fromList.join(QLatin1Char(','));
    if (!where.isEmpty()) {
        sql += QLatin1String(" WHERE ") + where;
    }
    if (!groupBy.isEmpty()) {
        // The caller's text is overwritten before it is checked, so a name that does not resolve
        // leaves it empty.
        groupBy = CQueryBuilder::qualifiedColumn(groupBy);
        QString className;
        QString column;
        if (!splitResolved(groupBy, className, column)) {
            return results;
        }
        sql += QLatin1String(" GROUP BY ") + CQueryBuilder::quotedQualified(groupBy);
    }
    // SQLite reads LIMIT 20, 10 as skip 20 and return up to 10, so the offset is bound before the
    // count. Both follow the literals because LIMIT comes after WHERE in the text.
    if (count != -1) {
        if (offset == 0) {
            sql += QLatin1String(" LIMIT ?");
        } else {
            sql += QLatin1String(" LIMIT ?, ?");
            values.append(static_cast<qlonglong>(offset));
        }
        values.append(static_cast<qlonglong>(count));
    }

    // Declared before the statement guard, so the statement is destroyed first and the lease
    // afterwards.
    const CDBLease lease;
    const QSharedPointer<CDBConnection>& connection = lease.connection();
    const CDBStatementGuard statement(*connection, sql);
    if (!statement) {
        return results;
    }
    bool ran = CRowStore::bindValues(statement.get(), values) && statement->execute();
    if (!ran) {
        statement->reportError(QString());
    }
    // The current row is read before next() is called, so execute() must already stand on the
    // first one. If no columns are available after a successful execution, the loop does not run
    // and ok is true with an empty list.
    while (ran && statement->columnCount() > 0) {
        const HSharedPtr result = CHIntentRegistry::createInstance(QStringLiteral("CHIntent"), true);
        QMap<QString, qint64> rowIds;
        QList<NestedNote> notes;
        for (int i = 0; i < statement->columnCount() && i < columns.size(); ++i) {
            const ColumnInfo& info = columns.at(i);
            if (info.type == CHIntent::hSharedPtrTypeId()) {
                const HSharedPtr placeholder = CHIntentRegistry::createInstance(statement->columnText(i), true);
                result->setObject(info.member, placeholder, true);
                notes.append({info.member, info.className, info.ownMember, false});
            } else if (info.type == CHIntent::hIntentListTypeId()) {
                // The empty list is set first so that the member is there even when no child is
                // linked.
                result->setObjectList(info.member, HIntentList(), false);
                notes.append({info.member, info.className, info.ownMember, true});
            } else if (info.type != 0) {
                if (info.type == QMetaType::LongLong && info.member.contains(QLatin1String(CHIntent::kIdMember))) {
                    rowIds.insert(info.className, statement->columnInt64(i));
                }
                // An id fetched only to find the links is no member of the result.
                if (!info.hiddenId) {
                    CRowStore::setFromColumn(*result, info.member, CTableMapping::typeWordOf(info.type), *statement, i);
                }
            }
        }
        // Runs after the column loop because the ids may come behind the object columns that need
        // them. The outer statement is still open on the same connection meanwhile.
        if (!loadNested(*result, connection, notes, rowIds)) {
            results.clear();
            ran = false;
            break;
        }
        results.append(result);
        // A false result can also mean an error, so only the done code counts as a full read;
        // otherwise the rows gathered so far are dropped below.
        if (!statement->next()) {
            ran = statement->lastResult() == kStepDone;
            break;
        }
    }
    if (!ran) {
        results.clear();
    }
    ok = ran;
    return results;
}
