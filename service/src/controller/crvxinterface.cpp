/*
 * Keeps the controller's pages in memory and serves reads and writes by page name and member. A
 * read first goes through refreshNamespace, which asks the adapter or relies on the page's read
 * flag, and is then answered from the cached page. A member write also refreshes, changes the
 * cached page, sends it through writeMember and undoes the change when sending fails. Whole-page
 * setters replace the cached page and send it without a refresh. Codes are 0 for success; the
 * typed scalar getters also throw when a member is missing or has another type.
 */
#include "crvxinterface.h"

#include "clogger.h"
#include "crvxadapter.h"
#include "namespacename.h"

#include <stdexcept>

namespace {

// Member kinds of the adapter's one-member PATCH.
enum MemberKind { MK_BOOL = 0, MK_INT = 1, MK_DOUBLE = 2, MK_TEXT = 3, MK_OBJECT = 5, MK_OBJECT_LIST = 6 };

// Only builds the exception, with its text in UTF-8; the caller has to throw it.
std::runtime_error failure(const QString& text)
{
    return std::runtime_error(text.toStdString());
}

} // namespace

// The adapter must not be null, as the methods call through it unchecked.
CRVXInterface::CRVXInterface(CRVXAdapter* adapter, bool quentar, bool miniIsoQuentar)
    : m_isQuentar(quentar), m_isMiniIsoQuentar(miniIsoQuentar), m_rvxAdapter(adapter)
{
}

CRVXInterface::~CRVXInterface() = default;

// Hands rc back unchanged, so a caller can return the result directly. The text fetched for a
// failure is not used here.
int CRVXInterface::readFailure(int rc)
{
    // A page that is gone is rebuilt by the metadata interface; no guidance for that.
    if (rc != 0 && rc != 72) {
        (void)m_rvxAdapter->getCommunicationFailureText();
    }
    return rc;
}

// Reads one of the program's own three pages into the cache; code 20 from the read makes it
// publish the page instead. A name other than the first two is treated as the system inventory, so
// the caller has to sort out foreign names first.
int CRVXInterface::readOwnPage(const QString& name, QString& etag)
{
    int rc = 1;
    bool* flag = nullptr;
    if (name == NamespaceName::ZQNUV) {
        rc = m_rvxAdapter->getNuvData(m_zqToolsNS, etag);
        if (rc == 20) {
            rc = m_rvxAdapter->publishNuvData(m_zqToolsNS, etag);
        }
        flag = &m_isZQToolsRead;
    } else if (name == NamespaceName::Settings) {
        rc = m_rvxAdapter->getSettings(m_settingsNS, etag);
        if (rc == 20) {
            rc = m_rvxAdapter->publishSettings(m_settingsNS, etag);
        }
        flag = &m_isSettingsRead;
    } else {
        rc = m_rvxAdapter->getSystemInventory(m_systemInventoryNS, etag);
        if (rc == 20) {
            rc = m_rvxAdapter->publishSystemInventory(m_systemInventoryNS, etag);
        }
        flag = &m_isSystemInventoryRead;
    }
    // The flag is set only after a successful read or publish. A failed page stays unread, and the
    // next call tries again.
    if (rc == 0) {
        *flag = true;
        return 0;
    }
    return readFailure(rc);
}

// Brings the cached page up to date if needed; the getters and member setters call it first. A
// result of 0 means that the caller may go on, not that a page was read: a flag already set, a
// skipped sync or an unknown name gives 0 too.
int CRVXInterface::refreshNamespace(const QString& name, QString& etag, bool force)
{
    if (name == NamespaceName::ZQNUV || name == NamespaceName::Settings || name == NamespaceName::SystemInventory) {
        const bool read = name == NamespaceName::ZQNUV      ? m_isZQToolsRead
                          : name == NamespaceName::Settings ? m_isSettingsRead
                                                            : m_isSystemInventoryRead;
        // With the flag set and no force, the adapter is not asked and etag stays as the caller
        // passed it.
        return read && !force ? 0 : readOwnPage(name, etag);
    }
    if (name == NamespaceName::TaskSettings) {
        if (m_isTaskSettingsRead && !force) {
            return 0;
        }
        (void)syncTaskSettingsFromTQ();
        // The page is read whatever the sync before it returned, so a failed sync does not hide
        // the task settings.
        const int rc = m_rvxAdapter->getTaskSettings(m_taskSettingsNS, etag);
        if (rc == 0) {
            m_isTaskSettingsRead = true;
            return 0;
        }
        return readFailure(rc);
    }
    // These settings are not read in the mini ISO or under GLM. Both cases clear the two flags and
    // return 0, so the next call looks at the situation again.
    if (name == NamespaceName::ZqServerSettings) {
        if (m_isTQSettingsChecked && !force) {
            return 0;
        }
        const QString glmStopped = QStringLiteral(" External Manager is GLM , TQ sync stopped");
        if (m_isMiniIsoQuentar) {
            NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral(" In miniiso, TQ sync stopped"));
            if (m_rvxAdapter->isManagedByGlm()) {
                NUV_LOG(LL_INFO, AK_SERVICE, glmStopped);
            }
            m_isTQSettingsChecked = false;
            m_isTQSettingsValid = false;
            return 0;
        }
        if (m_rvxAdapter->isManagedByGlm()) {
            NUV_LOG(LL_INFO, AK_SERVICE, glmStopped);
            m_isTQSettingsChecked = false;
            m_isTQSettingsValid = false;
            return 0;
        }
        const int rc = m_rvxAdapter->getBaselineSettings(m_tqSettingsNS, etag);
        // Checked and valid are separate on purpose of the flow: a failed read also counts as
        // checked, and later calls without force return 0 without asking again. Only the valid
        // flag tells whether the read succeeded.
        m_isTQSettingsChecked = true;
        m_isTQSettingsValid = rc == 0;
        return rc;
    }
    // Finds out who manages the system and reads no page. Only a true answer is remembered; while
    // the flag is false, each call asks again.
    if (name == NamespaceName::TQTaskSettings) {
        if (m_isManagedByTrovane && !force) {
            return 0;
        }
        if (m_isMiniIsoQuentar || m_rvxAdapter->isManagedByGlm()) {
            m_isManagedByTrovane = false;
        } else if (m_rvxAdapter->isManagedByTrovane()) {
            m_isManagedByTrovane = true;
        }
        return 0;
    }
    // The task queue has no read flag, so with Redfish each call fetches it anew, forced or not.
    if (name == NamespaceName::UpdateTaskQueue) {
        return m_rvxAdapter->isRedfish() ? m_rvxAdapter->getUpdateTaskQueue(m_taskQueueNS, etag) : 0;
    }
    return 0;
}

// Makes the next unforced refresh ask the adapter again. The cached page itself is not emptied and
// can still be returned until then.
void CRVXInterface::clearReadFlag(const QString& name)
{
    if (name == NamespaceName::ZQNUV) {
        m_isZQToolsRead = false;
    } else if (name == NamespaceName::Settings) {
        m_isSettingsRead = false;
    } else if (name == NamespaceName::SystemInventory) {
        m_isSystemInventoryRead = false;
    } else if (name == NamespaceName::ZqServerSettings) {
        m_isTQSettingsChecked = false;
        m_isTQSettingsValid = false;
    }
}

// Returns what is in memory without refreshing, so callers run refreshNamespace first. An unknown
// name gives an empty object.
CHIntent CRVXInterface::getCachedNamespace(const QString& name) const
{
    if (name == NamespaceName::ZQNUV) {
        return m_zqToolsNS;
    }
    if (name == NamespaceName::Settings) {
        return m_settingsNS;
    }
    if (name == NamespaceName::SystemInventory) {
        return m_systemInventoryNS;
    }
    if (name == NamespaceName::ZqServerSettings) {
        return m_tqSettingsNS;
    }
    if (name == NamespaceName::TQTaskSettings) {
        return m_tqTaskSettingsNS;
    }
    if (name == NamespaceName::TaskSettings) {
        return m_taskSettingsNS;
    }
    if (name == NamespaceName::UpdateTaskQueue) {
        return m_taskQueueNS;
    }
    return CHIntent();
}

// Runs before a scalar is read, so that a getter's default is not taken for a stored value. The
// caller gives the expected type as a QMetaType number.
void CRVXInterface::checkMemberType(const CHIntent& object, const QString& member, int expectedType)
{
    if (member.isEmpty()) {
        throw failure(QStringLiteral("Field %1 is missing while reading from Ombrix").arg(member));
    }
    // A missing member has no type; an integer held as a double is a mismatch too.
    if (object.memberType(member) != expectedType) {
        throw failure(QStringLiteral("Type mismatch when reading field %1 from Ombrix").arg(member));
    }
}

// The common path of the scalar getters: refresh, check the type, read. A page that cannot be
// refreshed quietly gives the empty value, while a page that was refreshed but lacks the member
// throws, so callers have to expect both.
template <typename T, typename Read>
T CRVXInterface::readScalar(const QString& name, const QString& member, QString& etag, int type, T empty, Read read)
{
    if (refreshNamespace(name, etag, false) != 0) {
        return empty;
    }
    const CHIntent page = getCachedNamespace(name);
    checkMemberType(page, member, type);
    bool found = false;
    const T value = read(page, member, found);
    if (!found) {
        throw failure(QStringLiteral("Unable to read %1 from %2 name space").arg(member, name));
    }
    return value;
}

// Integers are held as LongLong, so the check asks for that type here as well as in getLongLong.
int CRVXInterface::getInt(const QString& name, const QString& member, QString& etag)
{
    return readScalar<int>(name, member, etag, QMetaType::LongLong, 0,
                           [](const CHIntent& p, const QString& m, bool& f) { return p.getInt(m, f); });
}

qlonglong CRVXInterface::getLongLong(const QString& name, const QString& member, QString& etag)
{
    return readScalar<qlonglong>(name, member, etag, QMetaType::LongLong, 0,
                                 [](const CHIntent& p, const QString& m, bool& f) { return p.getLongLong(m, f); });
}

QString CRVXInterface::getString(const QString& name, const QString& member, QString& etag)
{
    return readScalar<QString>(name, member, etag, QMetaType::QString, QString(),
                               [](const CHIntent& p, const QString& m, bool& f) { return p.getString(m, f); });
}

// Demands a member held as Double; one held as LongLong throws instead of being converted.
double CRVXInterface::getNumber(const QString& name, const QString& member, QString& etag)
{
    return readScalar<double>(name, member, etag, QMetaType::Double, 0.0,
                              [](const CHIntent& p, const QString& m, bool& f) { return p.getDouble(m, f); });
}

bool CRVXInterface::getBool(const QString& name, const QString& member, QString& etag)
{
    return readScalar<bool>(name, member, etag, QMetaType::Bool, false,
                            [](const CHIntent& p, const QString& m, bool& f) { return p.getBool(m, f); });
}

// False means either that the member is missing or that the page could not be refreshed. Unlike
// the scalar getters it does not throw, so it can be asked before one of them.
bool CRVXInterface::hasMember(const QString& name, const QString& member, QString& etag)
{
    return refreshNamespace(name, etag, false) == 0 && getCachedNamespace(name).hasMember(member);
}

// Gives a null pointer when the page cannot be refreshed. There is no type check and found is
// dropped, so the caller must test the pointer.
HSharedPtr CRVXInterface::getHIntent(const QString& name, const QString& member, QString& etag)
{
    if (refreshNamespace(name, etag, false) != 0) {
        return HSharedPtr();
    }
    bool found = false;
    return getCachedNamespace(name).getObject(member, found);
}

// An empty list may mean a failed refresh as well as a list without entries.
HIntentList CRVXInterface::getHIntentList(const QString& name, const QString& member, QString& etag)
{
    if (refreshNamespace(name, etag, false) != 0) {
        return HIntentList();
    }
    bool found = false;
    return getCachedNamespace(name).getObjectList(member, found);
}

QStringList CRVXInterface::getStringList(const QString& name, const QString& member, QString& etag)
{
    if (refreshNamespace(name, etag, false) != 0) {
        return QStringList();
    }
    bool found = false;
    return getCachedNamespace(name).getStringList(member, found);
}

// out is filled from the cache even when the refresh fails, so the result code must be checked
// before the content is taken as current.
int CRVXInterface::getZQToolsNamespace(CHIntent& out, QString& etag, bool force)
{
    const int rc = refreshNamespace(NamespaceName::ZQNUV, etag, force);
    out.assign(m_zqToolsNS);
    return rc;
}

int CRVXInterface::getZQToolsSettingsNamespace(CHIntent& out, QString& etag, bool force)
{
    const int rc = refreshNamespace(NamespaceName::Settings, etag, force);
    out.assign(m_settingsNS);
    return rc;
}

int CRVXInterface::getTQNamespace(CHIntent& out, QString& etag, bool force)
{
    const int rc = refreshNamespace(NamespaceName::ZqServerSettings, etag, force);
    out.assign(m_tqSettingsNS);
    return rc;
}

// The refresh for this name reads no page and returns 0 on every path, so out receives what the
// setters have put into the cache.
int CRVXInterface::getTQTaskSettingsNamespace(CHIntent& out, QString& etag)
{
    const int rc = refreshNamespace(NamespaceName::TQTaskSettings, etag, false);
    out.assign(m_tqTaskSettingsNS);
    return rc;
}

int CRVXInterface::getTaskSettingsNamespace(CHIntent& out, QString& etag)
{
    const int rc = refreshNamespace(NamespaceName::TaskSettings, etag, false);
    out.assign(m_taskSettingsNS);
    return rc;
}

// Goes by the read flag and not by the refresh code: once the page has been read, a failed forced
// refresh still returns 0 with the cached page. When it returns 1, out is left untouched.
int CRVXInterface::getSystemInventoryNamespace(CHIntent& out, QString& etag, bool force)
{
    (void)refreshNamespace(NamespaceName::SystemInventory, etag, force);
    if (!m_isSystemInventoryRead) {
        return 1;
    }
    out.assign(m_systemInventoryNS);
    NUV_INFO(QStringLiteral("Reading from the System Inventory RVX"));
    if (gLogger != nullptr) {
        gLogger->flushAudit();
    }
    return 0;
}

// The mode is taken from the cached page even if the refresh failed, and is empty when the member
// is missing. The code tells only how the refresh went.
int CRVXInterface::getOperationMode(QString& mode)
{
    QString etag;
    const int rc = refreshNamespace(NamespaceName::Settings, etag, false);
    bool found = false;
    mode = m_settingsNS.getString(QStringLiteral("OperationMode"), found);
    if (!found) {
        NUV_INFO(QStringLiteral("operationMode is empty"));
        mode.clear();
    }
    return rc;
}

int CRVXInterface::getProviderType(QString& type, QString& etag, bool force)
{
    const int rc = refreshNamespace(NamespaceName::ZQNUV, etag, force);
    bool found = false;
    // With Redfish the type stands in the standard "@odata.type" property, otherwise in "Type".
    type = m_zqToolsNS.getString(m_rvxAdapter->isRedfish() ? QStringLiteral("@odata.type") : QStringLiteral("Type"),
                                 found);
    if (!found) {
        type.clear();
    }
    return rc;
}

// Gives the cached page itself, so a change through the pointer changes what later reads return.
// The task queue and unknown names give null, which the member setters take as nothing to write
// and answer with 0.
CHIntent* CRVXInterface::writableNamespace(const QString& name)
{
    if (name == NamespaceName::ZQNUV) {
        return &m_zqToolsNS;
    }
    if (name == NamespaceName::Settings) {
        return &m_settingsNS;
    }
    if (name == NamespaceName::SystemInventory) {
        return &m_systemInventoryNS;
    }
    if (name == NamespaceName::ZqServerSettings) {
        return &m_tqSettingsNS;
    }
    if (name == NamespaceName::TQTaskSettings) {
        return &m_tqTaskSettingsNS;
    }
    if (name == NamespaceName::TaskSettings) {
        return &m_taskSettingsNS;
    }
    return nullptr;
}

// Sends a change already made in the cache. The name must be one that writableNamespace accepts,
// because whatever matches no branch is sent as task settings.
int CRVXInterface::writeMember(const QString& name, CHIntent& page, const QString& member, int kind, QString& etag)
{
    if (name == NamespaceName::ZQNUV) {
        return m_rvxAdapter->patchNuvData(page, member, kind, etag);
    }
    if (name == NamespaceName::Settings) {
        return m_rvxAdapter->patchSettings(page, member, kind, etag);
    }
    if (name == NamespaceName::SystemInventory) {
        // The system inventory goes out whole, and so do the TQ task settings below. Member and
        // kind play no part there, and the cached page must already hold the new value.
        return m_rvxAdapter->putSystemInventory(m_systemInventoryNS, etag);
    }
    if (name == NamespaceName::ZqServerSettings) {
        return m_rvxAdapter->patchBaselineSettings(page, member, kind, etag);
    }
    if (name == NamespaceName::TQTaskSettings) {
        return m_rvxAdapter->patchTqTaskSettings(m_tqTaskSettingsNS, etag);
    }
    return m_rvxAdapter->patchTaskSettings(page, member, kind, etag);
}

// The common path of the scalar setters. With 3 in the cache, writing 3 sends nothing and returns
// 0; writing 5 changes the cache, sends it and, if that fails, puts 3 back and returns the
// adapter's code.
template <typename T, typename Read, typename Write>
int CRVXInterface::writeScalar(const QString& name, const QString& member, const T& value, int kind, QString& etag,
                               Read read, Write write)
{
    const int rc = refreshNamespace(name, etag, false);
    if (rc != 0) {
        return rc;
    }
    CHIntent* page = writableNamespace(name);
    if (page == nullptr) {
        return 0;
    }
    // A member the page lacks is written even with the getter's default value, so that
    // the page gains it.
    const bool present = page->hasMember(member);
    bool found = false;
    // Read before the page is changed: the value serves both the comparison and the way back after
    // a failed write.
    const T current = read(*page, member, found);
    if (present && found && current == value) {
        return 0;
    }
    write(*page, member, value);
    const int written = writeMember(name, *page, member, kind, etag);
    if (written != 0) {
        // The controller kept its value: so does the cache, and a retry is really sent.
        if (present) {
            write(*page, member, current);
        } else {
            page->removeMember(member);
        }
    }
    return written;
}

// The kind passed along has to fit the type that the write function stores, here text with
// MK_TEXT; the other scalar setters pair theirs in the same way.
int CRVXInterface::setString(const QString& name, const QString& member, const QString& value, QString& etag)
{
    return writeScalar<QString>(
        name, member, value, MK_TEXT, etag,
        [](const CHIntent& p, const QString& m, bool& f) { return p.getString(m, f); },
        [](CHIntent& p, const QString& m, const QString& v) { p.setString(m, v); });
}

int CRVXInterface::setInt(const QString& name, const QString& member, int value, QString& etag)
{
    return writeScalar<int>(
        name, member, value, MK_INT, etag, [](const CHIntent& p, const QString& m, bool& f) { return p.getInt(m, f); },
        [](CHIntent& p, const QString& m, int v) { p.setInt(m, v); });
}

int CRVXInterface::setNumber(const QString& name, const QString& member, double value, QString& etag)
{
    return writeScalar<double>(
        name, member, value, MK_DOUBLE, etag,
        [](const CHIntent& p, const QString& m, bool& f) { return p.getDouble(m, f); },
        [](CHIntent& p, const QString& m, double v) { p.setDouble(m, v); });
}

int CRVXInterface::setBool(const QString& name, const QString& member, bool value, QString& etag)
{
    return writeScalar<bool>(
        name, member, value, MK_BOOL, etag,
        [](const CHIntent& p, const QString& m, bool& f) { return p.getBool(m, f); },
        [](CHIntent& p, const QString& m, bool v) { p.setBool(m, v); });
}

// Works like writeScalar but without comparing, so an object equal to the stored one is sent
// again.
int CRVXInterface::setHIntent(const QString& name, const QString& member, const HSharedPtr& value, QString& etag)
{
    const int rc = refreshNamespace(name, etag, false);
    if (rc != 0) {
        return rc;
    }
    CHIntent* page = writableNamespace(name);
    if (page == nullptr) {
        return 0;
    }
    bool found = false;
    // The former object and its presence are noted before setObject; asked afterwards, the member
    // would be there in any case and a newly added one would not be removed on failure.
    const HSharedPtr previous = page->getObject(member, found);
    const bool present = page->hasMember(member);
    page->setObject(member, value, true);
    const int written = writeMember(name, *page, member, MK_OBJECT, etag);
    if (written != 0) {
        if (present && found) {
            page->setObject(member, previous, false);
        } else if (!present) {
            page->removeMember(member);
        }
    }
    return written;
}

// The cached page is replaced first because it is what the adapter sends. The read flag is not
// touched, so a page not read before is still fetched by the next refresh.
int CRVXInterface::setZQToolsNamespace(const CZQToolsNS& object, QString& etag)
{
    m_zqToolsNS.assign(object);
    return m_rvxAdapter->putNuvData(m_zqToolsNS, etag);
}

int CRVXInterface::setZQToolsSettingsNamespace(const CZQToolsSettingsNS& object, QString& etag)
{
    m_settingsNS.assign(object);
    return m_rvxAdapter->putSettings(m_settingsNS, etag);
}

int CRVXInterface::setSystemInventoryNamespace(const CZQToolsSystemInventoryNS& object, QString& etag)
{
    m_systemInventoryNS.assign(object);
    return m_rvxAdapter->putSystemInventory(m_systemInventoryNS, etag);
}

int CRVXInterface::setTaskSettingsNamespace(const CTaskSettingsNS& object, QString& etag)
{
    m_taskSettingsNS.assign(object);
    return m_rvxAdapter->putTaskSettings(m_taskSettingsNS, etag);
}

// Sent with a patch call, where the other whole-page setters use a put.
int CRVXInterface::setTQTaskSettingsNamespace(const CTQTaskSettingsNS& object, QString& etag)
{
    m_tqTaskSettingsNS.assign(object);
    return m_rvxAdapter->patchTqTaskSettings(m_tqTaskSettingsNS, etag);
}

int CRVXInterface::getFirmwareVersion(int& generation, float& version, const QString& text, bool withoutObject)
{
    return m_rvxAdapter->getFirmwareVersion(generation, version, text, withoutObject);
}

bool CRVXInterface::isManagedByGlm()
{
    return m_rvxAdapter->isManagedByGlm();
}

// Asks the adapter directly and leaves the flag that refreshNamespace keeps as it is.
bool CRVXInterface::isManagedByTrovane()
{
    return m_rvxAdapter->isManagedByTrovane();
}
