/*
 * Runs the save, update and remove of an object tree on a leased connection and leaves the row
 * work to CRowStore. save() and update() validate first and then go by the id member, where -1
 * means no row yet: each hands an object in the other's state over to the other. Before a write
 * the standard members of the whole tree are copied, and a result of 0 or false puts them back.
 */
#include "cactiverecordstorage.h"

#include "cdbconnection.h"
#include "cdblease.h"
#include "chintent.h"
#include "crowstore.h"

namespace {

// The standard members of every object of a tree, so that a failed operation can put
// them back: the rolled-back rows no longer exist, and an object keeping a row id of
// one would later "update" nothing instead of being stored.
class StandardMemberSnapshot
{
public:
    StandardMemberSnapshot(CHIntent& root, bool enabled)
    {
        if (enabled) {
            // The root comes by reference and the caller keeps it alive, so there is no shared
            // pointer to hold for it.
            take(root, HSharedPtr());
        }
    }

    void restore() const
    {
        for (const Entry& entry : m_entries) {
            for (int i = 0; i < entry.values.size(); ++i) {
                const QString& name = CHIntent::standardMemberNames().at(i);
                QVariant* member = entry.object->findMember(name);
                // An invalid value stands for a member the object lacked when the snapshot was
                // taken, so there is nothing to put back.
                if (member != nullptr && entry.values.at(i).isValid()) {
                    *member = entry.values.at(i);
                }
            }
        }
    }

private:
    struct Entry
    {
        CHIntent* object;
        HSharedPtr keep; // nested objects stay alive for the restore
        QVariantList values;
    };

    void take(CHIntent& object, const HSharedPtr& shared)
    {
        Entry entry{&object, shared, {}};
        for (const QString& name : CHIntent::standardMemberNames()) {
            const QVariant* member = object.findMember(name);
            entry.values.append(member != nullptr ? *member : QVariant());
        }
        m_entries.append(entry);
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

} // namespace

CActiveRecordStorage& CActiveRecordStorage::instance()
{
    static CActiveRecordStorage storage;
    return storage;
}

qint64 CActiveRecordStorage::save(CHIntent& object, qint64 ownerId, const QString& ownerClass)
{
    if (!object.validateForSave()) {
        return 0;
    }
    bool found = false;
    const qint64 id = object.getLongLong(QLatin1String(CHIntent::kIdMember), found);
    // This test and the one in update() exclude each other, so an object handed over is not handed
    // back.
    if (found && id != -1) {
        return object.update(true);
    }
    const CDBLease lease;
    const QSharedPointer<CDBConnection>& connection = lease.connection();
    const StandardMemberSnapshot before(object, true);
    qint64 result = 0;
    if (ownerClass.isEmpty()) {
        result = CRowStore::insertRow(object, connection, ownerId, ownerClass);
    } else if (object.beginOrCommit(connection, true)) {
        // An insert with an owner joins the caller's transaction inside the store; called
        // from outside it still gets a transaction of its own.
        result = CRowStore::insertRow(object, connection, ownerId, ownerClass);
        if (result == 0) {
            object.rollback(connection);
        } else if (!object.beginOrCommit(connection, false)) {
            // A failed commit counts as a failed save although insertRow gave an id, so the
            // snapshot is put back here too.
            result = 0;
        }
    }
    if (result == 0) {
        before.restore();
    }
    return result;
}

qint64 CActiveRecordStorage::update(CHIntent& object, bool write)
{
    if (!object.validateForSave()) {
        return 0;
    }
    bool found = false;
    const qint64 id = object.getLongLong(QLatin1String(CHIntent::kIdMember), found);
    if (found && id == -1) {
        // Without a row a write becomes an insert with no owner, while a reload has nothing to
        // read and gives 0.
        return write ? object.save(-1, QString()) : 0;
    }
    const CDBLease lease;
    // For a reload (write false) the snapshot stays empty, and the restore below then changes
    // nothing.
    const StandardMemberSnapshot before(object, write);
    const qint64 result = CRowStore::updateRow(object, lease.connection(), write, true);
    if (result == 0) {
        before.restore();
    }
    return result;
}

bool CActiveRecordStorage::remove(CHIntent& object)
{
    const CDBLease lease;
    const StandardMemberSnapshot before(object, true);
    const bool removed = CRowStore::removeRow(object, lease.connection(), true);
    if (!removed) {
        before.restore();
    }
    return removed;
}
