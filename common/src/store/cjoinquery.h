#pragma once

#include "chintent.h"

#include <QString>
#include <QStringList>

// The store's one query across classes: the caller selects members as "Class.member",
// "Class.member(alias)" or "Class.*", optionally with a condition whose names have the
// form Class.member, and gets one anonymous object ("CHIntent") per row holding the
// selected members, nested objects and lists loaded from their rows. Literal values
// of the condition, the offset and the count are bound; names are quoted.
class CJoinQuery
{
public:
    CJoinQuery() = delete;

    // selection is normalised in place (blanks removed, "Class.*" expanded), whether
    // or not the query succeeds; groupBy (one Class.member, or empty) is replaced by
    // its column. count -1 means no limit; offset counts only with a count. ok is true
    // when the query ran. Throws CParserException for a condition that does not parse.
    static HIntentList findByConditionJoin(QStringList& selection, bool& ok, const QString& condition, QString& groupBy,
                                           bool distinct, int offset, int count);
};
