#pragma once

#include "cbuiltquery.h"
#include "chintent.h"

#include <QSharedPointer>
#include <QString>
#include <QStringList>

class CDBConnection;
class CDBStatement;

// Builds the single-class selections of the finders and of the removal by query. The
// object serves only for its class name and member types. Column and table names are
// quoted; every value is a bound parameter. An empty result means no query could be
// built (a member the class lacks, no usable pair).
class CQueryBuilder
{
public:
    CQueryBuilder() = delete;

    // Prepares a built query on the connection and binds its values; null only when
    // the connection was never opened. A refused bind shows when it executes.
    static CDBStatement* prepare(const QSharedPointer<CDBConnection>& connection, const CBuiltQuery& query);

    // " ORDER BY <column> ASC|DESC"; an empty or unknown order member becomes "h_id",
    // also in the caller's variable.
    static QString orderByClause(const CHIntent& object, QString& orderMember, bool ascending);
    // " LIMIT <count> " with start 0, else " LIMIT <start> , <count>".
    static QString windowClause(int start, int count);

    // withAttachment also selects the owner columns (type, then id) after the row id.
    static CBuiltQuery selectByMember(const CHIntent& object, const QString& member, const QString& value, int start,
                                      int count, QString orderMember, bool ascending, bool withAttachment);
    // Pairs whose member the class lacks or whose value is empty are left out.
    static CBuiltQuery selectByMembers(const CHIntent& object, const QStringList& members, const QStringList& values,
                                       int start, int count, QString orderMember, bool ascending, bool withAttachment);
    static CBuiltQuery selectAll(const CHIntent& object, int start, int count, QString orderMember, bool ascending);
    // Throws CParserException for a condition that does not parse.
    static CBuiltQuery findByCondition(const CHIntent& object, const QString& condition, int start, int count,
                                       QString orderMember, bool ascending);

    // Splits one normalised comparison token into identifier, operator and value; the
    // value is everything after the second separator, so it may hold one itself.
    static bool splitComparison(const QString& token, QString& identifier, QString& op, QString& value);
    // A quoted value of a normalised comparison as the text to bind; false for a name.
    static bool literalOf(const QString& value, QString& literal);
    static bool isLogicalToken(const QString& token);
    // The pieces of a normalised text between blanks.
    static QStringList tokensOf(const QString& normalised);

    // "Class.member" to "Class.<column>" ("*" stays); empty, with a message, when the
    // class is not a registered active-record class or lacks the member.
    static QString qualifiedColumn(const QString& name);
    // Appends "Class.member" for every member of the class.
    static bool qualifiedMemberNames(const QString& className, QStringList& out);
    // A resolved "Class.column" (or "Class.*") as quoted SQL text.
    static QString quotedQualified(const QString& resolved);
};
