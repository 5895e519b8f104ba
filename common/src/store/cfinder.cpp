/*
 * Turns a class name and a search by member, by condition or for all rows into a query for row
 * ids, then loads the objects by id. The finders check their arguments and build the query;
 * runFirst and runAll pass it to loadFirst and loadAll, which lease a connection, read the ids and
 * have CRowStore fill the objects over that same connection. The exists functions go to
 * queryHasRow instead, which looks for a first row and loads nothing. An empty CBuiltQuery stands
 * for a query that could not be built and ends in status false.
 */
#include "cfinder.h"

#include "cdbconnection.h"
#include "cdblease.h"
#include "cdbstatement.h"
#include "cdbstatementguard.h"
#include "chintentregistry.h"
#include "cquerybuilder.h"
#include "crowstore.h"
#include "ctablemapping.h"

namespace {

const QString kId = QLatin1String(CHIntent::kIdMember);
constexpr int kFirstWindow = 9999;

void setStatus(bool* status, bool value)
{
    if (status != nullptr) {
        *status = value;
    }
}

// Loads the object's row (and everything below it) by the id just read.
bool loadRow(CHIntent& object, const QSharedPointer<CDBConnection>& connection, qint64 id)
{
    // updateRow is given no id of its own, so the object must carry it before the call.
    object.setLongLong(kId, id);
    return CRowStore::updateRow(object, connection, false, false) != 0;
}

// The finders pass an empty query when no instance could be created, so that case ends here with
// status false instead of dereferencing null.
HSharedPtr runFirst(bool* status, const CBuiltQuery& query, const HSharedPtr& instance)
{
    if (query.isEmpty() || instance.isNull()) {
        setStatus(status, false);
        return HSharedPtr();
    }
    return CFinder::loadFirst(instance, query, status);
}

HIntentList runAll(const QString& className, bool* status, const CBuiltQuery& query)
{
    if (query.isEmpty()) {
        setStatus(status, false);
        return HIntentList();
    }
    return CFinder::loadAll(query, className, status);
}

} // namespace

// Fills and returns the caller's own object, not a copy. Status starts false so that each early
// return reports failure; it turns true only for an empty result or a loaded row. After a failed
// load the object has already been given the row's id.
HSharedPtr CFinder::loadFirst(const HSharedPtr& object, const CBuiltQuery& query, bool* status)
{
    setStatus(status, false);
    if (object.isNull() || query.isEmpty()) {
        return HSharedPtr();
    }
    // The lease is declared before the guard, so the guard is destroyed first and the statement is
    // finalized before the connection returns to the pool.
    const CDBLease lease;
    const QSharedPointer<CDBConnection>& connection = lease.connection();
    const CDBStatementGuard statement(*connection, CQueryBuilder::prepare(connection, query));
    if (!statement) {
        return HSharedPtr();
    }
    HSharedPtr result;
    if (!statement->execute()) {
        statement->reportError(QString());
    } else if (statement->columnCount() == 0) {
        setStatus(status, true);
    } else {
        bool found = false;
        const qint64 id = statement->columnInt64(0, &found);
        // A row that cannot be loaded completely is not handed out as if it were.
        if (found && loadRow(*object, connection, id)) {
            setStatus(status, true);
            result = object;
        }
    }
    return result;
}

HIntentList CFinder::loadAll(const CBuiltQuery& query, const QString& className, bool* status)
{
    setStatus(status, false);
    HIntentList result;
    if (query.isEmpty()) {
        return result;
    }
    const CDBLease lease;
    const QSharedPointer<CDBConnection>& connection = lease.connection();
    const CDBStatementGuard statement(*connection, CQueryBuilder::prepare(connection, query));
    if (!statement) {
        return result;
    }
    bool ok = statement->execute();
    if (!ok) {
        statement->reportError(QString());
    } else if (statement->columnCount() > 0) {
        // The id query stays open while loadRow works on the same connection, so the two take
        // turns on it.
        do {
            bool found = false;
            const qint64 id = statement->columnInt64(0, &found);
            const HSharedPtr instance = CHIntentRegistry::createInstance(className, false);
            // In a do-while, continue jumps to the condition, so next() still advances; the
            // skipped row leaves status as it was.
            if (!found || instance.isNull()) {
                continue;
            }
            // One failed load voids the whole list: if the third of five rows fails, the two
            // loaded before it are dropped and status is false.
            if (!loadRow(*instance, connection, id)) {
                ok = false;
                result.clear();
                break;
            }
            result.append(instance);
        } while (statement->next());
    }
    setStatus(status, ok);
    return result;
}

// False with ok true means no row matched; false with ok false means the query was empty, could
// not be prepared or failed.
bool CFinder::queryHasRow(const CBuiltQuery& query, bool* ok)
{
    setStatus(ok, false);
    if (query.isEmpty()) {
        return false;
    }
    const CDBLease lease;
    const CDBStatementGuard statement(*lease.connection(), CQueryBuilder::prepare(lease.connection(), query));
    if (!statement) {
        return false;
    }
    bool hasRow = false;
    if (statement->execute()) {
        setStatus(ok, true);
        hasRow = statement->columnCount() > 0;
    } else {
        statement->reportError(QString());
    }
    return hasRow;
}

// The window 0, 1 over ascending ids picks the lowest match: of the ids 7, 3 and 12 it leaves 3.
HSharedPtr CFinder::findFirstByMember(const QString& className, bool* status, const QString& member,
                                      const QString& value)
{
    if (!CTableMapping::isClassRegistered(className) || member.isEmpty() || value.isEmpty()) {
        setStatus(status, false);
        return HSharedPtr();
    }
    // This needs an instance of its own, not the shared prototype, because the object that shapes
    // the query is later filled with the row.
    const HSharedPtr instance = CHIntentRegistry::createInstance(className, false);
    const CBuiltQuery query = instance.isNull()
                                  ? CBuiltQuery()
                                  : CQueryBuilder::selectByMember(*instance, member, value, 0, 1, kId, true, false);
    return runFirst(status, query, instance);
}

HSharedPtr CFinder::findFirstByMembers(const QString& className, bool* status, const QStringList& members,
                                       const QStringList& values)
{
    if (!CTableMapping::isClassRegistered(className) || members.isEmpty() || values.isEmpty()) {
        setStatus(status, false);
        return HSharedPtr();
    }
    const HSharedPtr instance = CHIntentRegistry::createInstance(className, false);
    const CBuiltQuery query = instance.isNull()
                                  ? CBuiltQuery()
                                  : CQueryBuilder::selectByMembers(*instance, members, values, 0, 1, kId, true, false);
    return runFirst(status, query, instance);
}

// Do not read status after a CParserException: the throw comes before runFirst, so status has not
// been written.
HSharedPtr CFinder::findFirstByCondition(const QString& className, bool* status, const QString& condition)
{
    if (!CTableMapping::isClassRegistered(className) || condition.isEmpty()) {
        setStatus(status, false);
        return HSharedPtr();
    }
    const HSharedPtr instance = CHIntentRegistry::createInstance(className, false);
    const CBuiltQuery query =
        instance.isNull() ? CBuiltQuery() : CQueryBuilder::findByCondition(*instance, condition, 0, 1, kId, true);
    return runFirst(status, query, instance);
}

// Goes through findAll, so a load failure on any row in the window gives null and status false,
// even when the first row loaded.
HSharedPtr CFinder::findFirst(const QString& className, bool* status)
{
    const HIntentList all = findAll(className, status, 0, kFirstWindow, kId, true);
    return all.isEmpty() ? HSharedPtr() : all.first();
}

HIntentList CFinder::findAllByMember(const QString& className, bool* status, const QString& member,
                                     const QString& value, int start, int count, const QString& orderMember,
                                     bool ascending)
{
    // The shared prototype is enough here, as it only helps to build the query; loadAll creates
    // the objects that get filled.
    const HSharedPtr prototype = CTableMapping::prototypeOf(className);
    if (prototype.isNull() || member.isEmpty() || value.isEmpty()) {
        setStatus(status, false);
        return HIntentList();
    }
    return runAll(
        className, status,
        CQueryBuilder::selectByMember(*prototype, member, value, start, count, orderMember, ascending, false));
}

HIntentList CFinder::findAllByMembers(const QString& className, bool* status, const QStringList& members,
                                      const QStringList& values, int start, int count, const QString& orderMember,
                                      bool ascending)
{
    const HSharedPtr prototype = CTableMapping::prototypeOf(className);
    if (prototype.isNull() || members.isEmpty() || values.isEmpty()) {
        setStatus(status, false);
        return HIntentList();
    }
    return runAll(
        className, status,
        CQueryBuilder::selectByMembers(*prototype, members, values, start, count, orderMember, ascending, false));
}

HIntentList CFinder::findAllByCondition(const QString& className, bool* status, const QString& condition, int start,
                                        int count, const QString& orderMember, bool ascending)
{
    const HSharedPtr prototype = CTableMapping::prototypeOf(className);
    if (prototype.isNull() || condition.isEmpty()) {
        setStatus(status, false);
        return HIntentList();
    }
    return runAll(className, status,
                  CQueryBuilder::findByCondition(*prototype, condition, start, count, orderMember, ascending));
}

// start and count are passed on unchecked; 20 and 10 ask for the 21st to the 30th row in the given
// order.
HIntentList CFinder::findAll(const QString& className, bool* status, int start, int count, const QString& orderMember,
                             bool ascending)
{
    const HSharedPtr prototype = CTableMapping::prototypeOf(className);
    if (prototype.isNull()) {
        setStatus(status, false);
        return HIntentList();
    }
    return runAll(className, status, CQueryBuilder::selectAll(*prototype, start, count, orderMember, ascending));
}

// Unlike the finders, this does not refuse an empty value but hands it to selectByMember as it is.
bool CFinder::existsByMember(const QString& className, bool* ok, const QString& member, const QString& value)
{
    const HSharedPtr prototype = CTableMapping::prototypeOf(className);
    if (prototype.isNull() || member.isEmpty()) {
        setStatus(ok, false);
        return false;
    }
    return queryHasRow(CQueryBuilder::selectByMember(*prototype, member, value, 0, 1, kId, true, false), ok);
}

// Only the class is checked here; empty lists go on to selectByMembers, and ok is false if that
// yields an empty query.
bool CFinder::existsByMembers(const QString& className, bool* ok, const QStringList& members, const QStringList& values)
{
    const HSharedPtr prototype = CTableMapping::prototypeOf(className);
    if (prototype.isNull()) {
        setStatus(ok, false);
        return false;
    }
    return queryHasRow(CQueryBuilder::selectByMembers(*prototype, members, values, 0, 1, kId, true, false), ok);
}
