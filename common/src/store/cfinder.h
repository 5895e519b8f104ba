#pragma once

#include "cbuiltquery.h"
#include "chintent.h"

#include <QString>
#include <QStringList>

// Looks up stored objects of a registered class and loads them with all their members,
// nested objects and lists. Every finder sets status true when its query ran (a null
// or empty result then means nothing matched) and false when the arguments were
// refused, no query could be built or it failed. Values are bound, never spliced into
// the statement. Each call uses one pooled connection and gives it back.
class CFinder
{
public:
    CFinder() = delete;

    // Loaders of a built query; the query selects row ids in column 0.
    static HSharedPtr loadFirst(const HSharedPtr& object, const CBuiltQuery& query, bool* status);
    static HIntentList loadAll(const CBuiltQuery& query, const QString& className, bool* status);
    static bool queryHasRow(const CBuiltQuery& query, bool* ok);

    // First match in ascending id order; null when none.
    static HSharedPtr findFirstByMember(const QString& className, bool* status, const QString& member,
                                        const QString& value);
    static HSharedPtr findFirstByMembers(const QString& className, bool* status, const QStringList& members,
                                         const QStringList& values);
    // Throws CParserException for a condition that does not parse.
    static HSharedPtr findFirstByCondition(const QString& className, bool* status, const QString& condition);
    static HSharedPtr findFirst(const QString& className, bool* status);

    // Every match in the window (start rows skipped, at most count), in the given order.
    static HIntentList findAllByMember(const QString& className, bool* status, const QString& member,
                                       const QString& value, int start, int count, const QString& orderMember,
                                       bool ascending);
    static HIntentList findAllByMembers(const QString& className, bool* status, const QStringList& members,
                                        const QStringList& values, int start, int count, const QString& orderMember,
                                        bool ascending);
    // Throws CParserException for a condition that does not parse.
    static HIntentList findAllByCondition(const QString& className, bool* status, const QString& condition, int start,
                                          int count, const QString& orderMember, bool ascending);
    static HIntentList findAll(const QString& className, bool* status, int start, int count, const QString& orderMember,
                               bool ascending);

    static bool existsByMember(const QString& className, bool* ok, const QString& member, const QString& value);
    static bool existsByMembers(const QString& className, bool* ok, const QStringList& members,
                                const QStringList& values);
};
