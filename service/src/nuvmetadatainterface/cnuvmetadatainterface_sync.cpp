// Initialisation and synchronisation of the namespace facade: the program's pages
// published on the controller, the local documents brought up to date from it, and the
// exchange with the management appliance's pages.
#include "cnuvmetadatainterface.h"

#include "chintentjson.h"
#include "cjsoninterface.h"
#include "clogger.h"
#include "crootpath.h"
#include "crvxadapter.h"
#include "crvxinterface.h"
#include "namespacename.h"

#include <QFile>

namespace {

const QString kWriteSynced = QStringLiteral("isWriteSynced");

// The etag of a controller read as the store's whole-page setters take it: a text even
// when the controller gave none, so that the store's etag rule always applies.
QString readEtag(const QString& etag)
{
    return etag.isNull() ? QString::fromLatin1("") : etag;
}

} // namespace

QString CNUVMetadataInterface::defaultsPath(const QString& relative)
{
    // Not cleaned: the ".." stays, in the path and in the log lines.
    return CRootPath::path(QStringLiteral("/opt/nuv/bin")) + QLatin1Char('/') + relative;
}

QString CNUVMetadataInterface::settingsDefaultsName() const
{
    // Only the settings have two default files. The program page uses the same file for both kinds
    // of interface.
    return m_rvxInterface->adapter()->isRedfish() ? QStringLiteral("../data/NUVSettings_Kyr10.json")
                                                  : QStringLiteral("../data/NUVSettings.json");
}

int CNUVMetadataInterface::readDefaults(const QString& path, CHIntent& object)
{
    QFile file(path);
    // A file that cannot be opened and one that does not parse both answer 1 and leave the object
    // as it was, so the caller can go on using it.
    if (!file.open(QIODevice::ReadOnly)) {
        return 1;
    }
    const HSharedPtr parsed = CHIntentJson::parseJson(QString::fromUtf8(file.readAll()));
    if (parsed.isNull()) {
        return 1;
    }
    // The class name is saved before the assignment and put back after it, so a typed page filled
    // from a file keeps its own class whatever the parsed object carries.
    const QString className = object.className();
    object.assign(*parsed);
    object.setClassName(className);
    return 0;
}

void CNUVMetadataInterface::restorePageIdentity(CHIntent& page, const QString& defaultsFile)
{
    CHIntent defaults;
    // An unreadable default file is passed over without a log line, and the page goes on without
    // the missing identity members.
    if (readDefaults(defaultsFile, defaults) != 0) {
        return;
    }
    for (const QString& name : defaults.memberNames()) {
        // Fills gaps only; a value the page already has wins over the default. If the defaults
        // hold "@odata.type", "Type" and "Name" and the page has none of them, the first two are
        // copied and "Name" is not.
        if ((name.startsWith(QLatin1String("@odata.")) || name == QLatin1String("Type")) && !page.hasMember(name)) {
            bool found = false;
            page.setString(name, defaults.getString(name, found));
        }
    }
}

void CNUVMetadataInterface::storeProgramFromController(CZQToolsNS& program)
{
    // Starts null, so a read that yields no etag is still stored with an empty text through
    // readEtag. Neither result is passed on, and the caller's object is left holding what the
    // controller gave.
    QString etag;
    (void)m_rvxInterface->getZQToolsNamespace(program, etag, true);
    (void)m_jsonInterface->setNUVData(CZQToolsNS(program), readEtag(etag));
}

void CNUVMetadataInterface::storeSettingsFromController(CZQToolsSettingsNS& settings)
{
    QString etag;
    (void)m_rvxInterface->getZQToolsSettingsNamespace(settings, etag, true);
    (void)m_jsonInterface->setNUVSettingsData(CZQToolsSettingsNS(settings), readEtag(etag));
}

int CNUVMetadataInterface::initNamespaces(bool force)
{
    CZQToolsNS program;
    CZQToolsSettingsNS settings;
    CZQToolsSystemInventoryNS inventory;
    CRVXAdapter* adapter = m_rvxInterface->adapter();
    // The program document alone decides whether this is a first run; the settings document is not
    // tested separately. On this branch the local documents are only read, and the pages built
    // from them go to the controller.
    if (m_jsonInterface->exists(CJsonInterface::NUVDataDocument)) {
        m_jsonInterface->getNUVData(program);
        m_jsonInterface->getNUVSettingsData(settings);
        CJsonInterface::dropBookkeeping(program);
        CJsonInterface::dropBookkeeping(settings);
        // The local documents keep only the members the program reads: without the
        // identity of the default files a republished page would lose its type, and the
        // next command would take the controller for unreachable.
        restorePageIdentity(program, defaultsPath(QStringLiteral("../data/NUV_Kyr10.json")));
        restorePageIdentity(settings, defaultsPath(settingsDefaultsName()));
        (void)m_jsonInterface->getSystemInventory(inventory);
        // Returns before the copy-back at the end, which is meant for the first run only. A caller
        // that wants the controller's copies afterwards has to read them itself, as syncOwnPage
        // does.
        return adapter->registerProvider(program, settings, inventory, force);
    }

    // First run: the pages come from the default-value files.
    int rc = 1;
    const QString programPath = defaultsPath(QStringLiteral("../data/NUV_Kyr10.json"));
    NUV_INFO(QStringLiteral("zqnuvschemafile: %1").arg(programPath));
    // The result stays 1 unless both default files are read, and then nothing is published. The
    // copy-back below still runs.
    if (readDefaults(programPath, program) != 0) {
        NUV_INFO(QStringLiteral("Failed to read initial values from %1").arg(programPath));
    } else {
        const QString settingsPath = defaultsPath(settingsDefaultsName());
        NUV_INFO(QStringLiteral("zqnuvsettingsschemafiles: %1").arg(settingsPath));
        if (readDefaults(settingsPath, settings) != 0) {
            NUV_INFO(QStringLiteral("Failed to read initial values from %1").arg(settingsPath));
        } else {
            // On a first run the inventory is still the empty object declared above, for there are
            // no defaults for it.
            rc = adapter->registerProvider(program, settings, inventory, force);
        }
    }
    // Whatever the controller now holds becomes the local documents.
    storeProgramFromController(program);
    storeSettingsFromController(settings);
    (void)m_jsonInterface->setSystemInventory(inventory);
    // Tells only how the publication went; failures while storing the local documents are not
    // reflected in it.
    return rc;
}

int CNUVMetadataInterface::syncFromRVX(bool program, bool appliance, bool taskQueue, bool requestor)
{
    NUV_INFO(QStringLiteral("Inside syncFromRVX"));
    QString etag;
    // The refresh comes before the copy into the store. When a copy is asked for, this result is
    // replaced by that of syncFromRVXToDB, so a failed refresh is then not reported from here.
    const int rc = m_rvxInterface->refresh(false, false, taskQueue, requestor, etag);
    if (program || appliance) {
        return syncFromRVXToDB(program, appliance);
    }
    return rc;
}

// Copies one of the program's pages from the controller into its local document. Two answers lead
// to a new publication: 72 from the read and 127 from the store's write. Each is handled at most
// once per call, so a controller that keeps giving the same answer cannot cause a loop. The
// outcome is only logged, never returned.
template <typename Page, typename Read, typename Write>
void CNUVMetadataInterface::syncOwnPage(const QString& document, const char* label, QString& etag, Read read,
                                        Write write)
{
    Page page;
    if (read(page, etag) == 72) {
        (void)initNamespaces(true);
        (void)read(page, etag);
    }
    // The page's own validation decides, not the read's result code, so a read that failed in any
    // way but left an invalid page ends here. The stored page is not overwritten; only its synced
    // mark is withdrawn.
    if (!page.validate()) {
        NUV_ERROR(QStringLiteral("In SyncFromRVXToDB(): Unable to read %1 NS, sync operation failed").arg(label));
        (void)m_jsonInterface->setBool(document, kWriteSynced, false);
        return;
    }
    const QString success = QStringLiteral("In SyncFromRVXToDB(): Sync of %1 NS is successful").arg(label);
    const QString failure =
        QStringLiteral("In SyncFromRVXToDB(): Unable to write %1 NS, DB operation failed").arg(label);
    // 127 means the store has declined the page because of an unpublished local change. Treating
    // it as a plain failure would leave that change waiting.
    int rc = write(page, readEtag(etag));
    if (rc == 127) {
        // A local change the controller has not seen: publish the local documents first,
        // and take the controller's copy only once they are there.
        const int published = initNamespaces(true);
        // Leaving now, before the marks are set and the second write is made, is what preserves
        // the local change for a later attempt.
        if (published != 0) {
            NUV_ERROR(QStringLiteral("In SyncFromRVXToDB(): Unable to publish the local %1 NS (%2), the local "
                                     "change is kept")
                          .arg(label)
                          .arg(published));
            return;
        }
        // initNamespaces published the program and the settings together, so marking just this one
        // document would not be enough. The marks have to be set before the second write.
        for (const QString& name : {CJsonInterface::NUVDataDocument, CJsonInterface::NUVSettingsDataDocument,
                                    CJsonInterface::TQDataDocument}) {
            (void)m_jsonInterface->setBool(name, kWriteSynced, true);
        }
        // A fresh object, so that members of the first, now outdated read cannot survive into the
        // stored page.
        Page again;
        (void)read(again, etag);
        // The second answer is final; another 127 is logged as a failed write like any other
        // error.
        rc = write(again, readEtag(etag));
    }
    if (rc == 0) {
        NUV_INFO(success);
    } else {
        NUV_ERROR(failure);
    }
}

int CNUVMetadataInterface::syncFromRVXToDB(bool program, bool appliance)
{
    NUV_INFO(QStringLiteral("Inside syncFromRVXToDB"));
    QString etag = QString::fromLatin1("");
    if (program) {
        // Each call binds a forced controller read to the matching store setter. The program page
        // comes before the settings page, and both share one etag variable.
        syncOwnPage<CZQToolsNS>(
            CJsonInterface::NUVDataDocument, "ZQTOOLS", etag,
            [&](CZQToolsNS& page, QString& e) { return m_rvxInterface->getZQToolsNamespace(page, e, true); },
            [&](const CZQToolsNS& page, const QString& e) { return m_jsonInterface->setNUVData(page, e); });
        syncOwnPage<CZQToolsSettingsNS>(
            CJsonInterface::NUVSettingsDataDocument, "ZQTOOLS SETTINGS", etag,
            [&](CZQToolsSettingsNS& page, QString& e) {
                return m_rvxInterface->getZQToolsSettingsNamespace(page, e, true);
            },
            [&](const CZQToolsSettingsNS& page, const QString& e) {
                return m_jsonInterface->setNUVSettingsData(page, e);
            });
        // The appliance read below is judged by its etag alone. Without this reset, the etag left
        // over from the settings page would make a failed read look successful, and an unread page
        // would be stored.
        etag = QString::fromLatin1("");
    }
    if (appliance) {
        COperatingSystemSettingsNS page;
        (void)m_rvxInterface->getTQNamespace(page, etag, true);
        // The read's result code is ignored; an empty etag is what counts as a failed read. The
        // document is then marked unread and its page is not overwritten.
        if (etag.isEmpty()) {
            NUV_ERROR(QStringLiteral("In SyncFromRVXToDB(): Unable to read TQ NS, sync operation failed"));
            (void)m_jsonInterface->markUnread(CJsonInterface::TQDataDocument);
        } else if (m_jsonInterface->setTQData(page, etag) == 0) {
            NUV_INFO(QStringLiteral("In SyncFromRVXToDB(): Sync of TQ NS is successful"));
        } else {
            NUV_ERROR(QStringLiteral("In SyncFromRVXToDB(): Unable to write TQ NS, DB operation failed"));
        }
    }
    // The inventory is fetched whichever flags were given, and its read alone determines the
    // return value. Trouble with the program, settings or appliance pages appears only in the log.
    CZQToolsSystemInventoryNS inventory;
    int rc = m_rvxInterface->getSystemInventoryNamespace(inventory, etag, true);
    if (rc == 72) {
        (void)initNamespaces(true);
        // After the new publication the read is repeated once, and this second answer is the one
        // returned, even if it is 72 again.
        rc = m_rvxInterface->getSystemInventoryNamespace(inventory, etag, true);
    }
    // An inventory the controller did not give keeps the local one.
    if (rc == 0) {
        (void)m_jsonInterface->setSystemInventory(inventory);
    }
    return rc;
}

void CNUVMetadataInterface::resetNamespace(const QString& name)
{
    // The two sides know the namespace by different names: the store takes the document name, the
    // controller interface the original one. Passing the translated name to both would miss the
    // controller's read flag.
    m_jsonInterface->resetDocument(toLocalNamespaceName(name));
    m_rvxInterface->clearReadFlag(name);
}

QString CNUVMetadataInterface::getZQNUVProviderType(QString& etag, bool fresh)
{
    NUV_INFO(QStringLiteral("Inside getZQNUVProviderType"));
    QString type;
    const int rc = m_rvxInterface->getProviderType(type, etag, fresh);
    NUV_INFO(QStringLiteral("RetCode: %1").arg(rc));
    // The page is published again and read once more, this time without asking for a fresh read.
    // That result is dropped, so a second failure shows only as an empty type.
    if (rc == 72) {
        (void)initNamespaces(true);
        (void)m_rvxInterface->getProviderType(type, etag);
    }
    return type;
}

int CNUVMetadataInterface::syncZQToolsToTQ(bool messageIdOnly, bool putWhole)
{
    QString etag;
    const int rc = m_rvxInterface->syncZQToolsToTQ(etag, messageIdOnly, putWhole);
    // A failed exchange is logged but does not end the method. The local copies are still
    // refreshed, so that they show what the controller holds after a partial or rejected exchange,
    // and the original code is returned at the end.
    if (rc != 0) {
        NUV_ERROR(QStringLiteral("Unable to sync ZQ Tools to TQ in Velmora mode in RVX"));
    }
    COperatingSystemSettingsNS appliance;
    // Cleared so that the exchange's etag cannot be stored with the appliance page if the read
    // below provides none.
    etag.clear();
    (void)m_rvxInterface->getTQNamespace(appliance, etag, true);
    (void)m_jsonInterface->setTQData(appliance, readEtag(etag));
    CZQToolsSettingsNS settings;
    // Only the settings are stored again here; the program document is left as it is.
    storeSettingsFromController(settings);
    return rc;
}

int CNUVMetadataInterface::syncTQToZQTools(bool queuedUpdateMode)
{
    QString etag;
    const int rc = m_rvxInterface->syncTQToZQTools(etag, queuedUpdateMode);
    // Unlike the opposite direction, a failure returns at once and leaves the local documents and
    // the schedule state unchanged.
    if (rc != 0) {
        NUV_ERROR(QStringLiteral("Unable to sync TQ to ZQ Tools in RVX"));
        return rc;
    }
    CZQToolsNS program;
    storeProgramFromController(program);
    CZQToolsSettingsNS settings;
    storeSettingsFromController(settings);
    // Carries the controller's schedule status into the store, where getScheduleStatus and the
    // other schedule getters look for it. Skipping this would leave them answering with the old
    // state after a successful exchange.
    m_jsonInterface->setScheduleState(m_rvxInterface->getScheduleStatus());
    return 0;
}

int CNUVMetadataInterface::syncTQToZQTools()
{
    return syncTQToZQTools(true);
}

int CNUVMetadataInterface::initNamespace(const QString& name)
{
    // The store and updateEtag need the document name, while the controller refresh below takes
    // the namespace name. The local document is set up first, because the etag is recorded in it
    // at the end.
    const QString document = toLocalNamespaceName(name);
    (void)m_jsonInterface->ensureInitialised(document);
    QString etag;
    const int rc = m_rvxInterface->refreshNamespace(name, etag, false);
    if (rc != 0) {
        NUV_ERROR(QStringLiteral("Unable to initialize RVX for %1").arg(name));
    }
    // Also runs after a failed refresh; an empty etag changes nothing there, so a refresh that
    // gave none leaves the recorded one alone.
    updateEtag(document, etag);
    return rc;
}
