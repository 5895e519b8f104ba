#pragma once

#include <QString>
#include <QStringList>

// A query ready to run: the SQL text with one "?" per value, and the values in order,
// bound as text. Values never become part of the text. An empty text is no query.
struct CBuiltQuery
{
    QString sql;
    QStringList values;

    bool isEmpty() const { return sql.isEmpty(); }
};
