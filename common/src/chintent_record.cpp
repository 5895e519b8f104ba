/*
 * Stores, updates and removes a tree of objects through the row store on a pooled connection;
 * storing and updating first check the tree against the registered prototypes. An h_id other than
 * -1 sends a save on to the update, and an h_id of -1 sends a writing update back to the save. A
 * writing operation takes a snapshot of the standard members before it calls the row store and
 * puts it back when the result is a failure. The connection is released last, after any rollback
 * and restore. A result of 0 or false means failure.
 */
#include "chintent.h"

#include "cdbconnection.h"
#include "cdbconnectionpool.h"
#include "cdbstatement.h"
#include "chintentregistry.h"
#include "crowstore.h"

#include <cstdio>
#include <typeinfo>

namespace {

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

// The standard members of every object of a tree, so that a failed operation can put
// them back: the rolled-back rows no longer exist, and an object keeping a row id of
// one would later "update" nothing instead of being stored.
class StandardMemberSnapshot
{
public:
    StandardMemberSnapshot(CHIntent& root, bool enabled)
    {
        // A disabled snapshot stays empty, which turns restore() into a no-op; update() uses this
        // when it is not going to write.
        if (enabled) {
            take(root, HSharedPtr());
        }
    }

    void restore() const
    {
        for (const Entry& entry : m_entries) {
            // The values run parallel to standardMemberNames(), so index i names the member; that
            // list must be the same when taking and when restoring.
            for (int i = 0; i < entry.values.size(); ++i) {
                const QString& name = CHIntent::standardMemberNames().at(i);
                QVariant* member = entry.object->findMember(name);
                // An invalid value marks a member that was absent when the snapshot was taken, so
                // it is left alone.
                if (member != nullptr && entry.values.at(i).isValid()) {
                    *member = entry.values.at(i);
                }
            }
        }
    }

private:
    struct Entry
    {
        // Not owned. For the root, keep is null, so the caller's object must outlive the snapshot.
        CHIntent* object;
        HSharedPtr keep; // nested objects stay alive for the restore
        QVariantList values;
    };

    void take(CHIntent& object, const HSharedPtr& shared)
    {
        Entry entry{&object, shared, {}};
        for (const QString& name : CHIntent::standardMemberNames()) {
            const QVariant* member = object.findMember(name);
            // The invalid placeholder keeps the positions aligned when a member is missing.
            entry.values.append(member != nullptr ? *member : QVariant());
        }
        m_entries.append(entry);
        // Goes depth first through single objects and lists. Visited objects are not remembered,
        // so the nesting must be free of cycles or the walk would not end; an object reached twice
        // is merely recorded twice with the same values.
        for (const QString& name : object.memberNames()) {
            const int type = object.memberType(name);
            bool found = false;
            if (type == CHIntent::hSharedPtrTypeId()) {
                const HSharedPtr nested = object.getObject(name, found);
                if (!nested.isNull()) {
                    take(*nested, nested);
                }
            } else if (type == CHIntent::hIntentListTypeId()) {
                for (const HSharedPtr& item : object.getObjectList(name, found)) {
                    if (!item.isNull()) {
                        take(*item, item);
                    }
                }
            }
        }
    }

    QList<Entry> m_entries;
};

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
    CDBStatement* statement = connection->prepare(sql);
    if (statement == nullptr) {
        return false;
    }
    // A failed bind skips the execute and ends in the same report. The report is made on the
    // statement, so it has to come before finalize().
    bool ok = CRowStore::bindValues(statement, values);
    ok = ok && statement->execute();
    if (!ok) {
        statement->reportError(m_className);
    }
    connection->finalize(statement);
    if (!ok && rollbackOnError) {
        rollback(connection);
    }
    return ok;
}

bool CHIntent::beginOrCommit(const QSharedPointer<CDBConnection>& connection, bool begin) const
{
    return executeSql(connection, begin ? QStringLiteral("BEGIN") : QStringLiteral("COMMIT"), false);
}

bool CHIntent::rollback(const QSharedPointer<CDBConnection>& connection) const
{
    // Passing false matters here: with rollback on error, a failing ROLLBACK would call this
    // method again without end.
    return executeSql(connection, QStringLiteral("ROLLBACK"), false);
}

// Compares the object with the prototype registered for its class: class name, number of members,
// then each member's name and type, and the same again for nested objects. The first mismatch ends
// the check, and nothing is written to the database here.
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
    // A working copy: each registered name that matches is struck off, and whatever remains at the
    // end is unknown to the prototype and fails the check.
    QStringList saving = memberNames();
    // A prototype without members skips the count test; an object that does have members still
    // fails at the end, because nothing gets struck off.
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
                // Null items are allowed in a list and are passed over.
                if (item.isNull() || item->validateForSave()) {
                    continue;
                }
                // The types are compared only to explain a failure that has already happened; a
                // list of mixed classes whose items all validate is accepted. The first item may
                // be null, since null items are passed over.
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
        saving.removeAll(name);
    }
    return saving.isEmpty();
}

qint64 CHIntent::save(qint64 ownerId, const QString& ownerClass)
{
    if (!validateForSave()) {
        return 0;
    }
    bool found = false;
    const qint64 id = getLongLong(QStringLiteral("h_id"), found);
    // The object already has a row, so the owner arguments play no part from here on.
    if (found && id != -1) {
        return update(true);
    }
    // Acquired after the early returns, so that each return from here on passes
    // releaseConnection() below.
    const QSharedPointer<CDBConnection> connection = CDBConnectionPool::instance().acquire();
    const StandardMemberSnapshot before(*this, true);
    qint64 result = 0;
    if (ownerClass.isEmpty()) {
        result = CRowStore::insertRow(*this, connection, ownerId, ownerClass);
    } else if (beginOrCommit(connection, true)) {
        // An insert with an owner joins the caller's transaction inside the store; called
        // from outside it still gets a transaction of its own.
        result = CRowStore::insertRow(*this, connection, ownerId, ownerClass);
        if (result == 0) {
            rollback(connection);
        } else if (!beginOrCommit(connection, false)) {
            // A failed COMMIT counts as a failed insert: the caller gets 0 and the members are put
            // back.
            result = 0;
        }
    }
    if (result == 0) {
        before.restore();
    }
    CRowStore::releaseConnection(connection);
    return result;
}

qint64 CHIntent::update(bool write)
{
    if (!validateForSave()) {
        return 0;
    }
    bool found = false;
    const qint64 id = getLongLong(QStringLiteral("h_id"), found);
    // Not stored yet: a writing update becomes a save without an owner, a non-writing one answers
    // 0. save() comes back here only for an id other than -1, so the two cannot call each other in
    // a loop.
    if (found && id == -1) {
        return write ? save(-1, QString()) : 0;
    }
    const QSharedPointer<CDBConnection> connection = CDBConnectionPool::instance().acquire();
    const StandardMemberSnapshot before(*this, write);
    const qint64 result = CRowStore::updateRow(*this, connection, write, true);
    if (result == 0) {
        before.restore();
    }
    CRowStore::releaseConnection(connection);
    return result;
}

bool CHIntent::remove()
{
    const QSharedPointer<CDBConnection> connection = CDBConnectionPool::instance().acquire();
    // Taken before the removal starts, so that after a failure the objects carry the row ids they
    // had.
    const StandardMemberSnapshot before(*this, true);
    const bool removed = CRowStore::removeRow(*this, connection, true);
    if (!removed) {
        before.restore();
    }
    CRowStore::releaseConnection(connection);
    return removed;
}
