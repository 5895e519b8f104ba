/*
 * Turns class and member names, values and parsed conditions into SQL text with a matching list of
 * bound values. Member names reach the SQL as quoted columns looked up from the class, operators
 * come from a fixed list, and values become question marks. The select and find methods build
 * complete single-class queries and leave the query empty to signal failure. The splitting and
 * resolving helpers also serve the join query, which assembles its own statement.
 */
#include "cquerybuilder.h"

#include "cconditionparser.h"
#include "cdbconnection.h"
#include "cdbstatement.h"
#include "crowstore.h"
#include "ctablemapping.h"

#include <cstdio>

namespace {

const QString kIdMember = QLatin1String(CHIntent::kIdMember);

QString selectedColumns(bool withAttachment)
{
    return withAttachment ? QStringLiteral("\"h_id_h_LONGLONG\", \"attachable_type_h_STRING\", "
                                           "\"attachable_id_h_LONGLONG\"")
                          : CTableMapping::idColumn();
}

QString selectHead(const CHIntent& object, bool withAttachment)
{
    return QStringLiteral("SELECT %1 FROM %2")
        .arg(selectedColumns(withAttachment), CTableMapping::tableOf(object.className()));
}

// The quoted column of a member, empty when the class has no such stored member.
QString quotedColumn(const CHIntent& object, const QString& member)
{
    const QString column = CTableMapping::columnNameOf(object, member);
    return column.isEmpty() ? QString() : CTableMapping::quoted(column);
}

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

// The operators the parser accepts, the only ones written into a statement.
bool isOperator(const QString& op)
{
    static const QStringList operators = {QStringLiteral("<"),  QStringLiteral(">"),  QStringLiteral("="),
                                          QStringLiteral("=="), QStringLiteral("<="), QStringLiteral(">="),
                                          QStringLiteral("!="), QStringLiteral("<>")};
    return operators.contains(op) || op.compare(QLatin1String("like"), Qt::CaseInsensitive) == 0;
}

} // namespace

CDBStatement* CQueryBuilder::prepare(const QSharedPointer<CDBConnection>& connection, const CBuiltQuery& query)
{
    CDBStatement* statement = connection ? connection->prepare(query.sql) : nullptr;
    if (statement != nullptr) {
        // Values are passed as strings whatever the column's type, in the order of the question
        // marks in the SQL.
        QVariantList values;
        for (const QString& value : query.values) {
            values.append(value);
        }
        CRowStore::bindValues(statement, values);
    }
    return statement;
}

QString CQueryBuilder::orderByClause(const CHIntent& object, QString& orderMember, bool ascending)
{
    // An unknown member falls back to the id member, and if that has no column for this object
    // either, the fixed id column is used, so the clause does not end up without a column. The
    // select methods take the order member by value, so the change reaches only their own copy.
    if (orderMember.isEmpty() || quotedColumn(object, orderMember).isEmpty()) {
        orderMember = kIdMember;
    }
    QString column = quotedColumn(object, orderMember);
    if (column.isEmpty()) {
        column = CTableMapping::idColumn();
    }
    return QStringLiteral(" ORDER BY %1 %2").arg(column, ascending ? QStringLiteral("ASC") : QStringLiteral("DESC"));
}

QString CQueryBuilder::windowClause(int start, int count)
{
    // Start 20 and count 10 give LIMIT 20 , 10, which in SQLite skips 20 rows and returns up to
    // 10.
    if (start == 0) {
        return QStringLiteral(" LIMIT %1 ").arg(count);
    }
    return QStringLiteral(" LIMIT %1 , %2").arg(start).arg(count);
}

CBuiltQuery CQueryBuilder::selectByMember(const CHIntent& object, const QString& member, const QString& value,
                                          int start, int count, QString orderMember, bool ascending,
                                          bool withAttachment)
{
    CBuiltQuery query;
    const QString column = quotedColumn(object, member);
    // An unknown member gives an empty query. An empty value is still bound and compared here,
    // unlike in selectByMembers().
    if (column.isEmpty()) {
        return query;
    }
    query.sql = selectHead(object, withAttachment) + QStringLiteral(" WHERE %1 = ?").arg(column) +
                orderByClause(object, orderMember, ascending) + windowClause(start, count);
    query.values.append(value);
    return query;
}

CBuiltQuery CQueryBuilder::selectByMembers(const CHIntent& object, const QStringList& members,
                                           const QStringList& values, int start, int count, QString orderMember,
                                           bool ascending, bool withAttachment)
{
    CBuiltQuery query;
    if (members.isEmpty() || members.size() != values.size()) {
        return query;
    }
    QStringList equalities;
    for (int i = 0; i < members.size(); ++i) {
        const QString column = quotedColumn(object, members.at(i));
        // Column and value are added together, so they stay in step: members a, b, c with values
        // 1, empty, 3 give a = ? AND c = ? with 1 and 3. Each pair left out widens the match.
        if (column.isEmpty() || values.at(i).isEmpty()) {
            continue;
        }
        equalities.append(column + QLatin1String(" = ?"));
        query.values.append(values.at(i));
    }
    // Without this stop the select would have no usable condition, and a removal built on it must
    // not reach objects that nobody named.
    if (equalities.isEmpty()) {
        query.values.clear();
        return query;
    }
    query.sql = selectHead(object, withAttachment) + QLatin1String(" WHERE ") +
                equalities.join(QLatin1String(" AND ")) + orderByClause(object, orderMember, ascending) +
                windowClause(start, count);
    return query;
}

CBuiltQuery CQueryBuilder::selectAll(const CHIntent& object, int start, int count, QString orderMember, bool ascending)
{
    CBuiltQuery query;
    query.sql = selectHead(object, false) + orderByClause(object, orderMember, ascending) + windowClause(start, count);
    return query;
}

bool CQueryBuilder::splitComparison(const QString& token, QString& identifier, QString& op, QString& value)
{
    const QString& separator = CTableMapping::listSeparator();
    const int first = token.indexOf(separator);
    // If the separator were three colons, as in age:::=:::5, first is 3, the second search starts
    // at 6 and finds 7, the operator is the 7 - 3 - 3 = 1 character at 6, and the value starts at
    // 10.
    const int second = first < 0 ? -1 : token.indexOf(separator, first + separator.size());
    if (second < 0) {
        return false;
    }
    identifier = token.left(first);
    op = token.mid(first + separator.size(), second - first - separator.size());
    value = token.mid(second + separator.size());
    return !identifier.isEmpty() && isOperator(op) && !value.isEmpty();
}

bool CQueryBuilder::literalOf(const QString& value, QString& literal)
{
    // A lone quote both starts and ends with one, so the length check keeps it from passing as a
    // literal; two quotes give an empty literal.
    if (value.size() < 2 || !value.startsWith(QLatin1Char('"')) || !value.endsWith(QLatin1Char('"'))) {
        return false;
    }
    literal = value.mid(1, value.size() - 2);
    // Blanks inside a literal have to arrive as %20, since tokensOf() cuts the text at blanks:
    // New%20York in quotes is bound as New York.
    literal.replace(QLatin1String("%20"), QLatin1String(" "));
    return true;
}

QStringList CQueryBuilder::tokensOf(const QString& normalised)
{
    QStringList tokens;
    for (const QString& piece : normalised.split(QLatin1Char(' '))) {
        // Neighbouring blanks yield empty pieces, which are dropped so that they are not taken for
        // broken comparisons.
        if (!piece.isEmpty()) {
            tokens.append(piece);
        }
    }
    return tokens;
}

bool CQueryBuilder::isLogicalToken(const QString& token)
{
    // The match is exact, so a lower-case "and" would go on to splitComparison() and make the
    // query fail there.
    return token == QLatin1String("AND") || token == QLatin1String("OR") || token == QLatin1String("(") ||
           token == QLatin1String(")");
}

CBuiltQuery CQueryBuilder::findByCondition(const CHIntent& object, const QString& condition, int start, int count,
                                           QString orderMember, bool ascending)
{
    CBuiltQuery query;
    // An empty condition builds nothing here, whereas the join query reads it as no restriction.
    if (condition.isEmpty()) {
        return query;
    }
    CConditionParser parser(condition);
    const QString normalised = parser.parse();
    if (normalised.isEmpty()) {
        return query;
    }
    QString where;
    for (const QString& token : tokensOf(normalised)) {
        if (isLogicalToken(token)) {
            where += QLatin1Char(' ') + token + QLatin1Char(' ');
            continue;
        }
        QString identifier;
        QString op;
        QString value;
        if (!splitComparison(token, identifier, op, value)) {
            // A fresh query is returned because the one being built may already hold literals from
            // earlier tokens.
            return CBuiltQuery();
        }
        const QString left = quotedColumn(object, identifier);
        if (left.isEmpty()) {
            return CBuiltQuery();
        }
        QString right;
        QString literal;
        if (literalOf(value, literal)) {
            right = QStringLiteral("?");
            query.values.append(literal);
        } else {
            // An unquoted value is a member of the same class, so age > limit compares two columns
            // of one row; an unknown name fails the whole query.
            right = quotedColumn(object, value);
            if (right.isEmpty()) {
                return CBuiltQuery();
            }
        }
        where += left + QLatin1Char(' ') + op + QLatin1Char(' ') + right;
    }
    query.sql = selectHead(object, false) + QLatin1String(" WHERE ") + where +
                orderByClause(object, orderMember, ascending) + windowClause(start, count);
    return query;
}

QString CQueryBuilder::qualifiedColumn(const QString& name)
{
    const QStringList parts = name.split(QLatin1Char('.'));
    // Exactly one dot is required, so Foo and Foo.a.b both give an empty result, without a
    // message.
    if (parts.size() != 2) {
        return QString();
    }
    const QString className = parts.at(0).trimmed();
    const QString member = parts.at(1).trimmed();
    const HSharedPtr prototype = CTableMapping::prototypeOf(className);
    if (prototype.isNull()) {
        std::printf("Class %s not registered or doesn't exist\n", utf8(className).constData());
        return QString();
    }
    if (!prototype->isActiveRecord()) {
        std::printf("Class %s is not an active record enabled class\n", utf8(className).constData());
        return QString();
    }
    if (member == QLatin1String("*")) {
        // The star is passed through unresolved, and callers that need a single column have to
        // refuse it.
        return prototype->className() + QLatin1String(".*");
    }
    const QString column = CTableMapping::columnNameOf(*prototype, member);
    if (column.isEmpty()) {
        std::printf("Variable %s not found in class %s\n", utf8(member).constData(), utf8(className).constData());
        return QString();
    }
    return prototype->className() + QLatin1Char('.') + column;
}

bool CQueryBuilder::qualifiedMemberNames(const QString& className, QStringList& out)
{
    const HSharedPtr prototype = CTableMapping::prototypeOf(className);
    if (prototype.isNull()) {
        std::printf("Class %s not registered or doesn't exist\n", utf8(className).constData());
        return false;
    }
    if (!prototype->isActiveRecord()) {
        std::printf("Class %s is not an active record enabled class\n", utf8(className).constData());
        return false;
    }
    // Names are added without a check that each has a column; in a join, one that has none makes
    // the later qualifiedColumn() call fail, and the query with it.
    for (const QString& member : prototype->memberNames()) {
        out.append(className + QLatin1Char('.') + member);
    }
    return true;
}

QString CQueryBuilder::quotedQualified(const QString& resolved)
{
    const int dot = resolved.indexOf(QLatin1Char('.'));
    if (dot < 0) {
        return CTableMapping::quoted(resolved);
    }
    const QString column = resolved.mid(dot + 1);
    // The star stays bare, because in quotes SQL would take it for a column of that name.
    return CTableMapping::quoted(resolved.left(dot)) + QLatin1Char('.') +
           (column == QLatin1String("*") ? column : CTableMapping::quoted(column));
}
