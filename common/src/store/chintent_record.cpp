/*
 * Runs SQL for an object over the caller's connection and checks before a save that the object
 * still has the shape its class was registered with. Begin, commit and rollback are ordinary
 * statements sent through executeSql, so one transaction must stay on one connection throughout.
 * validateForSave compares the members with the registered prototype, descends into nested objects
 * and lists, and stops at the first mismatch.
 */
#include "chintent.h"

#include "cdbconnection.h"
#include "cdbstatement.h"
#include "cdbstatementguard.h"
#include "chintentregistry.h"
#include "crowstore.h"

#include <cstdio>
#include <typeinfo>

namespace {

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

bool typeMatches(const CHIntent& object, const CHIntent& prototype, const QString& name)
{
    return object.hasMember(name) && object.memberType(name) == prototype.memberType(name);
}

} // namespace

bool CHIntent::executeSql(const QSharedPointer<CDBConnection>& connection, const QString& sql,
                          bool rollbackOnError) const
{
    return executeSql(connection, sql, QVariantList(), rollbackOnError);
}

bool CHIntent::executeSql(const QSharedPointer<CDBConnection>& connection, const QString& sql,
                          const QVariantList& values, bool rollbackOnError) const
{
    if (!connection || sql.isEmpty()) {
        return false;
    }
    bool ok = false;
    {
        // The guard ends with this inner block, so the failed statement is finalized before the
        // ROLLBACK below runs on the same connection.
        const CDBStatementGuard statement(*connection, sql);
        if (!statement) {
            return false;
        }
        // The step is skipped when binding fails, since SQLite would run the statement with NULL
        // for each parameter left unbound.
        ok = CRowStore::bindValues(statement.get(), values) && statement->execute();
        if (!ok) {
            statement->reportError(m_className);
        }
    }
    if (!ok && rollbackOnError) {
        rollback(connection);
    }
    return ok;
}

bool CHIntent::beginOrCommit(const QSharedPointer<CDBConnection>& connection, bool begin) const
{
    // A COMMIT that fails, for instance on a busy database, can leave the transaction open; with
    // false the caller decides whether to roll back.
    return executeSql(connection, begin ? QStringLiteral("BEGIN") : QStringLiteral("COMMIT"), false);
}

bool CHIntent::rollback(const QSharedPointer<CDBConnection>& connection) const
{
    // This must stay false: with true, a failing ROLLBACK would call rollback again without end.
    return executeSql(connection, QStringLiteral("ROLLBACK"), false);
}

bool CHIntent::validateForSave() const
{
    const HSharedPtr prototype = CHIntentRegistry::prototypeOf(m_className);
    if (prototype.isNull()) {
        std::printf("Save failed : class %s is not registered with CHIntent\n", utf8(m_className).constData());
        return false;
    }
    if (prototype->className() != m_className) {
        std::printf("Save failed : Original class name %s is different from the registered class name %s\n",
                    utf8(prototype->className()).constData(), utf8(m_className).constData());
        return false;
    }
    const QStringList registered = prototype->memberNames();
    QStringList saving = memberNames();
    // Equal counts do not prove equal names: registered a, b against saved a, c passes here and
    // fails in the loop at b.
    if (!registered.isEmpty() && registered.size() != saving.size()) {
        const QString text = QStringLiteral("Save failed : Original registered members list:\n %1 \n Current saveing "
                                            "members list: \n %2 \n")
                                 .arg(registered.join('\n'), saving.join('\n'));
        std::printf("%s", utf8(text).constData());
        return false;
    }
    for (const QString& name : registered) {
        if (!typeMatches(*this, *prototype, name)) {
            std::printf("Save failed : %s registered member %s type is different from the saving member type\n",
                        utf8(m_className).constData(), utf8(name).constData());
            return false;
        }
        bool found = false;
        const int type = memberType(name);
        if (type == hSharedPtrTypeId()) {
            const HSharedPtr nested = getObject(name, found);
            if (!nested.isNull() && !nested->validateForSave()) {
                return false;
            }
        } else if (type == hIntentListTypeId()) {
            const HIntentList items = getObjectList(name, found);
            for (int i = 0; i < items.size(); ++i) {
                const HSharedPtr& item = items.at(i);
                // Null items pass, and so does a list of mixed classes whose items are each valid;
                // the type comparison below only explains a failure already found.
                if (item.isNull() || item->validateForSave()) {
                    continue;
                }
                const CHIntent* first = items.first().data();
                const CHIntent& failing = *item;
                if (first != nullptr && typeid(failing) != typeid(*first)) {
                    std::printf("Save failed : HIntent array %s has mismatched objects. Array start with = %s got "
                                "one %s at index %d\n",
                                utf8(name).constData(), typeid(*first).name(), typeid(failing).name(), i);
                }
                return false;
            }
        }
        // Names that matched are struck off, so whatever remains at the end is unknown to the
        // prototype.
        saving.removeAll(name);
    }
    return saving.isEmpty();
}
