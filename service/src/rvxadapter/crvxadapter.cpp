// Construction with the URI and data-file tables, the request lock, the access object
// and the operations that forward to it, the firmware check and the data-file reader.
#include "crvxadapter.h"

#include "ccryptointerface.h"
#include "cglobal.h"
#include "chintent.h"
#include "chintentjson.h"
#include "clogger.h"
#include "credfishlib.h"
#include "crequestlock.h"
#include "crootpath.h"
#include "cstoprequest.h"
#include "cwipedtext.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

QString ombrixErrorMsgId;

namespace {

const char kLockFileName[] = "ombrixrest.lock";

// One table row: the member to fill and its value for either interface. A pointer to member,
// unlike an address, lets one static table serve every adapter object.
struct TableEntry
{
    QString CRVXAdapter::*member;
    const char* redfish;
    const char* legacy;
};

} // namespace

CRVXAdapter::CRVXAdapter(const QString& programDirectory, bool offline, bool redfish)
    : m_programdirectory(programDirectory), m_bindir(CRootPath::path("/opt/nuv/bin")),
      m_resttoolpath(CRootPath::path("/opt/nuv/rest/usr/sbin/ombrixrest")),
      m_resttooldir(CRootPath::path("/opt/nuv/rest/usr/sbin/")), m_isredfish(redfish), m_offline(offline),
      m_aeskeyfile(CRootPath::path("/opt/nuv/vital/nuv_aes"))
{
    // A failure here does not stop construction: m_lockfd stays -1 and lock() answers 1 until
    // checkRequestLock() manages to open the file.
    createLockFile();
    fillTables();
}

CRVXAdapter::~CRVXAdapter()
{
    // The access object's destructor ends its controller session: a one-shot command
    // leaves none behind.
    resetLoadedCredentials();
    // Closed last, because dropping the access object above takes the request lock through this
    // descriptor.
    if (m_lockfd != -1) {
        ::close(m_lockfd);
    }
}

void CRVXAdapter::fillTables()
{
    static const TableEntry entries[] = {
        {&CRVXAdapter::m_providersuri, "/redfish/v1/Providers/", "/rest/v1/Providers"},
        {&CRVXAdapter::m_managersuri, "/redfish/v1/Managers/", "/rest/v1/Managers"},
        {&CRVXAdapter::m_registryenuri, "/redfish/v1/registrystore/registries/en/nuvreg.v6_6_0.nuvreg/",
         "/rest/v1/registrystore/registries/en/nuvreg.6.6.0"},
        {&CRVXAdapter::m_registryjpuri, "/redfish/v1/registrystore/registries/jp/nuvreg.v6_6_0.nuvreg/",
         "/rest/v1/registrystore/registries/jp/nuvreg.6.6.0"},
        {&CRVXAdapter::m_schemaenuri, "/redfish/v1/schemastore/en/NUV.v6_6_0.json/",
         "/rest/v1/schemastore/en/nuv.6.6.0"},
        {&CRVXAdapter::m_settingsschemaenuri, "/redfish/v1/schemastore/en/NUVSettings.v6_6_0.json/",
         "/rest/v1/schemastore/en/nuvsettings.6.6.0"},
        {&CRVXAdapter::m_tasksettingsschemaenuri, "/redfish/v1/schemastore/en/NUVTaskSettings.v6_6_0.json/",
         "/redfish/v1/schemastore/en/NUVTaskSettings.6.6.0"},
        {&CRVXAdapter::m_systeminventoryschemaenuri, "/redfish/v1/schemastore/en/NUVSystemInventory.v6_6_0.json/",
         "/rest/v1/schemastore/en/nuvsysteminventory.6.6.0"},
        {&CRVXAdapter::m_schemajpuri, "/redfish/v1/schemastore/jp/NUV.v6_6_0.json/",
         "/rest/v1/schemastore/jp/nuv.6.6.0"},
        {&CRVXAdapter::m_settingsschemajpuri, "/redfish/v1/schemastore/jp/NUVSettings.v6_6_0.json/",
         "/rest/v1/schemastore/jp/nuvsettings.6.6.0"},
        {&CRVXAdapter::m_tasksettingsschemajpuri, "/redfish/v1/schemastore/jp/NUVTaskSettings.v6_6_0.json/",
         "/redfish/v1/schemastore/jp/NUVTaskSettings.6.6.0"},
        {&CRVXAdapter::m_systeminventoryschemajpuri, "/redfish/v1/schemastore/jp/NUVSystemInventory.v6_6_0.json/",
         "/rest/v1/schemastore/jp/nuvsysteminventory.6.6.0"},
        {&CRVXAdapter::m_datetimeuri, "/redfish/v1/Managers/1/DateTime/", "/rest/v1/Managers/1/DateTime"},
        {&CRVXAdapter::m_nuvnamespaceuri, "/redfish/v1/systems/1/zqnuv/", "/rest/v1/systems/1/zqnuv"},
        {&CRVXAdapter::m_servernamespaceuri, "/redfish/v1/systems/1/zqserversettings/",
         "/rest/v1/systems/1/zqserversettings"},
        {&CRVXAdapter::m_providerfile, "../data/NUVProvider_Kyr10.json", "../data/NUVProvider.json"},
        {&CRVXAdapter::m_registryenfile, "../data/NUVRegistryEN_Redfish_zipped.json_gz",
         "../data/NUVRegistryEN_Legacy_zipped.json.gz"},
        {&CRVXAdapter::m_registryjpfile, "../data/NUVRegistryJP_Redfish_zipped.json_gz",
         "../data/NUVRegistryJP_Legacy_zipped.json.gz"},
        {&CRVXAdapter::m_schemafile, "../data/NUVSchema_Redfish_zipped.json_gz",
         "../data/NUVSchema_Legacy_zipped.json.gz"},
        {&CRVXAdapter::m_settingsschemafile, "../data/NUVSettingsSchema_Redfish_zipped.json_gz",
         "../data/NUVSettingsSchema_Legacy_zipped.json.gz"},
        {&CRVXAdapter::m_tasksettingsschemafile, "../data/NUVTasksettings_Redfish_zipped.json_gz",
         "../data/NUVTasksettings_Legacy_zipped.json.gz"},
        {&CRVXAdapter::m_systeminventoryschemafile, "../data/NUVSystemInventorySchema_Redfish_zipped.json_gz",
         "../data/NUVSystemInventorySchema_Legacy_zipped.json.gz"},
        {&CRVXAdapter::m_oemkey, "Zqx", "Zq"},
    };
    for (const TableEntry& entry : entries) {
        // The interface flag picks the column for every row, so m_oemkey becomes "Zqx" with
        // Redfish and "Zq" without. A member missing from the table would stay empty.
        this->*entry.member = QString::fromLatin1(m_isredfish ? entry.redfish : entry.legacy);
    }
}

QString CRVXAdapter::dataFilePath(const QString& relative) const
{
    // The table's paths start with "..", which cleanPath folds away: "/opt/nuv/bin" and
    // "../data/NUVProvider.json" give "/opt/nuv/data/NUVProvider.json".
    return QDir::cleanPath(m_bindir + QLatin1Char('/') + relative);
}

QString CRVXAdapter::lockFilePath()
{
    // An flock only keeps out processes that lock the same file, so this path must come out the
    // same in every process of the program.
    return CRedfishLib::workDirectory() + QLatin1Char('/') + QLatin1String(kLockFileName);
}

int CRVXAdapter::openLockFile(bool report)
{
    QString path;
    if (!QDir(CRedfishLib::workDirectory()).exists()) {
        if (report) {
            NUV_ERROR(QStringLiteral("Unable to get temp path"));
        }
    } else {
        path = lockFilePath();
    }
    const QByteArray name = QFile::encodeName(path);
    // O_CREAT without O_EXCL lets processes share a file that already exists. O_NOFOLLOW makes the
    // open fail when the name is a symbolic link, and O_CLOEXEC keeps the descriptor, and the lock
    // tied to it, out of programs this process executes. An empty path means there is no work
    // directory, and nothing is opened.
    const int fd = path.isEmpty() ? -1 : ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0700);
    if (fd == -1 && report) {
        NUV_ERROR(QStringLiteral("Unable to create %1 file").arg(path));
    }
    return fd;
}

void CRVXAdapter::createLockFile()
{
    m_lockfd = openLockFile(true);
}

bool CRVXAdapter::checkRequestLock(bool report)
{
    // What stood at its name may be gone since the last pass.
    if (m_lockfd == -1) {
        m_lockfd = openLockFile(false);
    }
    // When this adapter already holds the lock it must not be probed: the LOCK_UN of the probe
    // would release the file lock while m_lockdepth still counts it as held.
    bool usable = m_lockfd != -1 && m_lockdepth > 0;
    if (m_lockfd != -1 && !usable) {
        // Takes the lock and gives it back at once. EWOULDBLOCK also counts as usable, since it
        // shows that locking works and someone else holds it; any other error does not.
        usable = ::flock(m_lockfd, LOCK_EX | LOCK_NB) == 0 ? ::flock(m_lockfd, LOCK_UN) == 0 : errno == EWOULDBLOCK;
    }
    if (!usable && report) {
        NUV_ERROR(
            QStringLiteral("The request lock %1 cannot be used: no request is made to Ombrix").arg(lockFilePath()));
    }
    return usable;
}

// Polls with a non-blocking flock, because a blocking call could be bounded neither by kLockWaitMs
// nor by a stop of the service. Both limits are looked at only after a failed attempt, so a free
// lock is still taken while the service is stopping.
int CRVXAdapter::lock()
{
    if (m_lockfd == -1) {
        return 1;
    }
    if (m_lockdepth > 0) {
        // A nested call only raises the depth, so each successful lock() needs its own unlock().
        ++m_lockdepth;
        return 0;
    }
    // Another process's request may hold it for a while (three attempts with their
    // pauses, or a large download), but not for ever.
    CStopwatch waited;
    waited.start();
    int64_t pauseMs = 10;
    for (;;) {
        if (::flock(m_lockfd, LOCK_EX | LOCK_NB) == 0) {
            m_lockdepth = 1;
            return 0;
        }
        if (errno == EINTR) {
            // A call interrupted by a signal says nothing about the holder, so it is repeated
            // without a pause.
            continue;
        }
        if (errno != EWOULDBLOCK) {
            return 1;
        }
        if (waited.hasExpired(kLockWaitMs)) {
            NUV_ERROR(QStringLiteral("Another process held %1 for more than %2 ms")
                          .arg(QLatin1String(kLockFileName))
                          .arg(kLockWaitMs));
            return 1;
        }
        if (CStopRequest::graceLeftMs() == 0) {
            NUV_ERROR(QStringLiteral("The service is stopping and another process holds %1")
                          .arg(QLatin1String(kLockFileName)));
            return 1;
        }
        CClock::sleepMs(pauseMs);
        // The pauses run 10, 20, 40, 80, 160 and then 250 ms, where the doubling is capped.
        pauseMs = std::min<int64_t>(pauseMs * 2, 250);
    }
}

int CRVXAdapter::unlock()
{
    if (m_lockfd == -1 || m_lockdepth == 0) {
        return 1;
    }
    // Only the outermost release reaches the file: from depth 2 this returns 0 with the lock still
    // held, from depth 1 it goes on to LOCK_UN.
    if (--m_lockdepth > 0) {
        return 0;
    }
    return ::flock(m_lockfd, LOCK_UN) == 0 ? 0 : 1;
}

bool CRVXAdapter::ensureRedfishLib()
{
    // Only an object whose detection failed grows stale; one that knows its controller is kept
    // whatever its age.
    const bool stale =
        m_redfishlib && !m_redfishlib->isOmbrixTypeDetected() && m_redfishlibage.hasExpired(kRedetectAfterMs);
    if (m_redfishlib && !stale) {
        return true;
    }
    // The lock is re-entrant, so callers that already hold it can come through here, as
    // getFirmwareVersion() does.
    const CRequestLock lock(*this);
    if (!lock.held()) {
        NUV_ERROR(QStringLiteral("Unable to lock ombrixrest.lock"));
        return false;
    }
    if (stale) {
        NUV_INFO(QStringLiteral("Detecting the Ombrix type again"));
    }
    QString userName;
    QString password;
    getCredentials(userName, password);
    createRedfishLib(userName, password);
    // getCredentials() hands out decoded copies, which are wiped as soon as the access object has
    // been made.
    CWipedText::wipe(userName);
    CWipedText::wipe(password);
    return true;
}

void CRVXAdapter::createRedfishLib(const QString& userName, const QString& password)
{
    // The old object must go before the new one is built. A single reset(new ...) would construct
    // first, so the new login would come before the old session's logout.
    m_redfishlib.reset();
    m_redfishlib.reset(
        new CRedfishLib(userName, password, m_isredfish, m_certificatepath, m_privatekeypath, m_privatekeypassword));
    m_redfishlibcreated = true;
    m_redfishlibage.start();
}

void CRVXAdapter::dropRedfishLib()
{
    // Cleared ahead of the early return, so the flag is false whenever this method leaves, with or
    // without an object to drop.
    m_redfishlibcreated = false;
    if (!m_redfishlib) {
        return;
    }
    // Its logout is a controller request; the object goes even when the lock cannot be
    // had, rather than leave its session behind.
    const CRequestLock lock(*this);
    m_redfishlib.reset();
}

bool CRVXAdapter::isVnicMode()
{
    // The && keeps the pointer from being used when no access object could be had. Here and in the
    // queries below, false can therefore also mean that the request lock was not obtained.
    return ensureRedfishLib() && m_redfishlib->isVnicMode();
}

bool CRVXAdapter::isOmbrixTypeDetected()
{
    return ensureRedfishLib() && m_redfishlib->isOmbrixTypeDetected();
}

bool CRVXAdapter::ensureAppAccount(bool recheck)
{
    return ensureRedfishLib() && m_redfishlib->ensureAppAccount(recheck);
}

void CRVXAdapter::useVnicServer(bool appAccountExists)
{
    if (ensureRedfishLib()) {
        m_redfishlib->useVnicServer(appAccountExists);
    }
}

void CRVXAdapter::setAppAccountRemoved(bool removed)
{
    if (ensureRedfishLib()) {
        m_redfishlib->setAppAccountRemoved(removed);
    }
}

bool CRVXAdapter::recheckAppAccount()
{
    return ensureRedfishLib() && m_redfishlib->recheckAppAccount();
}

void CRVXAdapter::setLedgerboxAuthToken()
{
    if (ensureRedfishLib()) {
        m_redfishlib->setLedgerboxAuthToken();
    }
}

void CRVXAdapter::keepSessionAtEnd()
{
    // Deliberately does not call ensureRedfishLib(), which would create an object and log in just
    // to have a session to keep.
    if (m_redfishlib) {
        m_redfishlib->keepSessionAtEnd();
    }
}

void CRVXAdapter::touchRedfishLib()
{
    if (ensureRedfishLib()) {
        m_redfishlib->touch();
    }
}

int CRVXAdapter::checkTpmModule()
{
    const CRequestLock lock(*this);
    if (!lock.held()) {
        NUV_ERROR(QStringLiteral("Unable to lock ombrixrest.lock"));
        return 1;
    }
    return CRedfishLib::checkTpmModule();
}

int CRVXAdapter::getFirmwareVersion(int& generation, float& version, const QString& /*unused*/, bool withoutObject)
{
    // The first test applies only once an access object has been made. isVnicMode() then ensures
    // one, so even a call with withoutObject creates it when there is none.
    if ((m_redfishlibcreated && !isOmbrixTypeDetected()) || isVnicMode()) {
        NUV_INFO(QStringLiteral("Ombrix firmware Version not detected as ombrix type is 7 or ombrix type could not be "
                                "detected."));
        return 1;
    }
    const CRequestLock lock(*this);
    if (!lock.held()) {
        NUV_ERROR(QStringLiteral("Unable to lock ombrixrest.lock"));
        return 1;
    }
    // Stays true, giving 1, when no access object can be had. Both library calls answer true for
    // failure, the reverse of this class's other bool queries.
    bool failed = true;
    if (withoutObject) {
        failed = CRedfishLib::getFirmwareVersionWithoutObject(generation, version);
    } else if (ensureRedfishLib()) {
        failed = m_redfishlib->getFirmwareVersion(generation, version);
    }
    return failed ? 1 : 0;
}

int CRVXAdapter::checkFirmwareVersion(const QString& unused)
{
    int generation = 0;
    float version = 0.0f;
    const int rc = getFirmwareVersion(generation, version, unused, false);
    if (rc != 0) {
        return rc;
    }
    // Generation 5 passes whatever its version, and generation 3 gives 25 whatever its version;
    // the number matters for generation 4 only.
    if (generation > 4) {
        return 0;
    }
    if (generation == 4) {
        // The f suffix matters: as a float, 2.30 is slightly below the double 2.30, so comparing
        // with a plain 2.30 would turn away version 2.30 itself. As written, 2.10 gives 25 and
        // 2.30 gives 0.
        return version < 2.30f ? 25 : 0;
    }
    return 25;
}

int CRVXAdapter::getHIntentFromJSONFile(const QString& path, CHIntent& target)
{
    NUV_INFO(QStringLiteral("inside getHIntentFromJSONFile"));
    QString text;
    if (!CGlobal::readTextFile(text, path)) {
        return 1;
    }
    const HSharedPtr object = CHIntentJson::parseJson(text);
    if (object.isNull()) {
        return 1;
    }
    // The file is parsed into an object of its own and copied over only here, so a failed read or
    // parse cannot leave the target half filled.
    target.assign(*object);
    return 0;
}
