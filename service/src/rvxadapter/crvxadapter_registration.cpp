// Provider registration with its pages, registries and schemas, the rollback when a first
// page fails, the recovery of the uploads an unfinished rollback left behind, and
// deregistration.
#include "crvxadapter.h"

#include "cglobal.h"
#include "chintent.h"
#include "chintentjson.h"
#include "clogger.h"
#include "credfishlib.h"
#include "crequestlock.h"
#include "ctasksettingsns.h"
#include "czqtoolsns.h"
#include "czqtoolssettingsns.h"
#include "czqtoolssysteminventoryns.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cstdlib>

namespace {

const char kRecoveryFile[] = "../data/NUVRegisterSequence.json";
const char kSequence[] = "RegisterSequence";

// The step a failed registration stopped at, as the recovery file records it.
constexpr int kStatusPageStep = 5;
// Recovery tells only kSchemasOnly apart from the rest, so 5, 4 and 2 all lead to the same
// uploads. The number still records which page failed.
constexpr int kSettingsPageStep = 4;
constexpr int kTaskSettingsStep = 2;
// Schemas only; never written here, honoured when found.
constexpr int kSchemasOnly = 1;

} // namespace

// Registers when forced or when this adapter has not done so yet. The result is 0 when nothing had
// to be done, otherwise the code of the post or of the pages. Recovery runs in the first case too,
// so a file left by an earlier run is picked up although the provider is already registered.
int CRVXAdapter::registerProvider(CZQToolsNS& nuvData, CZQToolsSettingsNS& settings,
                                  CZQToolsSystemInventoryNS& inventory, bool force)
{
    int result = 0;
    if (force || !m_providerregistered) {
        QString etag;
        NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("NUV is not registered in OMBRIX. Registering as a provider"));
        const int posted = postProvider(etag);
        // Checked after the post, and ahead of its result: with an undetected type the call ends
        // here, without guidance text and without recovery.
        if (m_redfishlibcreated && !isOmbrixTypeDetected()) {
            NUV_INFO(QStringLiteral("ombrix type could not be detected. Provider registration skipped."));
            return 1;
        }
        if (posted != 0) {
            // Called for its effect of showing the guidance; the returned text is not needed.
            getCommunicationFailureText();
            NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("Failed to register NUV as external provider"));
            result = posted;
        } else {
            NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("OMBRIX registration successful"));
            result = publishProviderPages(nuvData, settings, inventory, etag);
        }
    }
    // Also acts on a recovery file this very call wrote.
    recoverRegistration();
    return result;
}

// Writes the first pages in a fixed order: status, settings, inventory, task settings. The first
// required page that fails ends the sequence and starts the rollback. failedStep stays 0 as long
// as each required page was written, and it alone decides between finishing and taking the
// registration back.
int CRVXAdapter::publishProviderPages(CZQToolsNS& nuvData, CZQToolsSettingsNS& settings,
                                      CZQToolsSystemInventoryNS& inventory, QString& etag)
{
    int failedStep = 0;
    int rc = publishNuvData(nuvData, etag);
    if (rc != 0) {
        NUV_ERROR(QStringLiteral("Failed to PUT values to NUV.json page"));
        failedStep = kStatusPageStep;
    } else if ((rc = publishSettings(settings, etag)) != 0) {
        NUV_ERROR(QStringLiteral("Failed to PUT values to Nuv Settings page"));
        failedStep = kSettingsPageStep;
    } else {
        // The inventory page is optional at this point. A failure is logged and neither stops the
        // sequence nor causes a rollback.
        if (publishSystemInventory(inventory, etag) != 0) {
            NUV_INFO(QStringLiteral("Unable to PUT default value in zqnuv/systeminventory namespace"));
        }
        // Starts empty and is filled from the initial values file, so a file that cannot be read
        // counts as a failed step just like a refused write.
        CTaskSettingsNS taskSettings;
        if ((rc = publishInitialTaskSettings(taskSettings)) != 0) {
            NUV_ERROR(QStringLiteral("Failed to PUT values to %1 registries").arg(m_registryenuri));
            failedStep = kTaskSettingsStep;
        }
    }
    if (failedStep == 0) {
        // Registries and schemas come after the pages, and failures here only warn. The provider
        // still counts as registered, and no recovery file is written for them.
        if (registerRegistries() != 0) {
            NUV_WARN(QStringLiteral("Failed to PUT values to %1 registries").arg(m_registryenuri));
        }
        if (registerSchemas() != 0) {
            NUV_WARN(QStringLiteral("Failed to PUT values to %1 schemas").arg(m_schemaenuri));
        }
        NUV_INFO(QStringLiteral("Namespace path=%1\n").arg(m_nuvnamespaceuri));
        m_providerregistered = true;
        return 0;
    }

    NUV_LOG(LL_INFO, AK_SERVICE,
            QStringLiteral("Failed to create one of the NUV pages, trying to deregister NUV provider"));
    // Also gives 0 when the search finds no provider of the program's own, so a registration that
    // is already gone counts as taken back.
    const int deregistered = deregisterProvider(etag);
    if (deregistered == 0) {
        // Taken back: the program is not registered, and the next call tries again.
        NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("NUV provider deregistered successfully"));
        // Returns the code of the page that failed, because the rollback itself went well.
        // m_providerregistered has not been set on this path.
        return rc;
    }
    NUV_ERROR(QStringLiteral("Failed to deregister the external provider NUV"));
    const QString path = dataFilePath(QString::fromLatin1(kRecoveryFile));
    CHIntent sequence;
    // For example, a failed settings page leaves the value 4 in the file. recoverRegistration()
    // then uploads the registries and schemas, which this call never reached.
    sequence.setInt(QString::fromLatin1(kSequence), failedStep);
    if (CGlobal::writeTextFile(CHIntentJson::toJson(sequence), path)) {
        NUV_ERROR(QStringLiteral("Recovery file %1 is created").arg(path));
    } else {
        NUV_ERROR(QStringLiteral("Recovery file %1 creation failed").arg(path));
    }
    NUV_LOG(LL_INFO, AK_SERVICE,
            QStringLiteral("Internal error occurred while NUV provider registration, but not able to deregister NUV "
                           "provider"));
    // Here the code of the failed rollback is returned in place of the page's code.
    return deregistered;
}

void CRVXAdapter::recoverRegistration()
{
    const QString path = dataFilePath(QString::fromLatin1(kRecoveryFile));
    if (!QFile::exists(path)) {
        return;
    }
    NUV_INFO(QStringLiteral("NUV recovery file %1 exists attempting to recover message catalogue and schema files")
                 .arg(path));
    CHIntent sequence;
    if (getHIntentFromJSONFile(path, sequence) != 0) {
        NUV_INFO(QStringLiteral("Failed to read from file %1").arg(QLatin1String(kRecoveryFile)));
        // The file stays in place, so the next registerProvider() call that gets as far as
        // recovery tries again.
        return;
    }
    bool found = false;
    // With the value 1 the first test is false and the registries are not uploaded at all. With 2,
    // 4 or 5 they are, and a failure leaves the file in place for another attempt.
    if (sequence.getInt(QString::fromLatin1(kSequence), found) != kSchemasOnly && registerRegistries() != 0) {
        NUV_ERROR(QStringLiteral("NUV Message Catalog registration failed"));
        return;
    }
    if (registerSchemas() != 0) {
        NUV_WARN(QStringLiteral("Failed to PUT values to %1 schemas").arg(m_schemaenuri));
    }
    NUV_INFO(QStringLiteral("NUV Message Catalog or schema registration is success during recovery attempt"));
    if (!CGlobal::removeFile(path)) {
        NUV_ERROR(QStringLiteral("Failed to delete file %1").arg(path));
    }
}

int CRVXAdapter::postProvider(QString& etag)
{
    // Changes the working directory of the whole process, and it is not set back afterwards.
    // Relative paths used elsewhere are affected too.
    QDir::setCurrent(m_bindir);
    const QString path = dataFilePath(m_providerfile);
    CHIntent provider;
    // An empty provider would be no registration at all.
    if (getHIntentFromJSONFile(path, provider) != 0) {
        NUV_ERROR(QStringLiteral("Failed to read the provider description %1").arg(path));
        return 1;
    }
    QByteArray response;
    return performOperation(QStringLiteral("rawpost"), m_providersuri, response, etag, provider);
}

// A result of 0 means that the search ran to its end, not that something was found: callers have
// to test providerUri. All four outputs are cleared first, so no value from an earlier search
// survives.
int CRVXAdapter::findOwnProvider(QString& providerUri, QString& resourceLink, QString& type, QString& applianceLink)
{
    providerUri.clear();
    resourceLink.clear();
    type.clear();
    applianceLink.clear();
    QString etag;
    HSharedPtr providers;
    int rc = getResource(m_providersuri, providers, etag, false);
    if (rc != 0) {
        return rc;
    }
    bool found = false;
    HIntentList members;
    QString linkName = QStringLiteral("@odata.id");
    // The two interfaces list providers differently. Redfish has "Members" at the top with
    // "@odata.id" links, the legacy one has "links" holding "Member" with "href" links. The link
    // name has to change together with the list.
    if (m_isredfish) {
        members = providers->getObjectList(QStringLiteral("Members"), found);
    } else {
        const HSharedPtr links = providers->getObject(QStringLiteral("links"), found);
        if (links) {
            members = links->getObjectList(QStringLiteral("Member"), found);
        }
        linkName = QStringLiteral("href");
    }
    // Compared with the end of the link, so the slash must match the interface. A page below the
    // folder, such as ".../zqnuv/settings/", does not match.
    const QString ownSuffix = m_isredfish ? QStringLiteral("/zqnuv/") : QStringLiteral("/zqnuv");
    const QString applianceSuffix =
        m_isredfish ? QStringLiteral("/zqserversettings/") : QStringLiteral("/zqserversettings");
    bool ownFound = false;
    bool applianceFound = false;
    for (const HSharedPtr& member : members) {
        const QString link = member ? member->getString(linkName, found) : QString();
        if (link.isEmpty()) {
            continue;
        }
        HSharedPtr provider;
        rc = getResource(link, provider, etag, false);
        if (rc != 0) {
            // One unreadable provider ends the search with its code. Whatever was found before
            // stays in the outputs, which is why deregisterProvider() looks at providerUri before
            // the code.
            return rc;
        }
        for (const HSharedPtr& entry : provider->getObjectList(QStringLiteral("Resources"), found)) {
            const QString href = entry ? entry->getString(QStringLiteral("href"), found) : QString();
            if (href.isEmpty()) {
                continue;
            }
            if (href.endsWith(ownSuffix, Qt::CaseInsensitive)) {
                // Without a type the entry is not the program's registration.
                bool typed = false;
                const QString entryType = entry->getString(QStringLiteral("Type"), typed);
                if (typed) {
                    type = entryType;
                    resourceLink = href;
                    providerUri = link;
                    ownFound = true;
                }
                // The entry with the program's suffix settles this provider, typed or not, and its
                // remaining resources are not examined.
                break;
            }
            if (href.endsWith(applianceSuffix, Qt::CaseInsensitive)) {
                applianceLink = href;
                applianceFound = true;
                break;
            }
        }
        // Stops early only when both are known. With one of them missing, each remaining provider
        // is read as well, at the cost of one request apiece.
        if (ownFound && applianceFound) {
            return 0;
        }
    }
    return 0;
}

int CRVXAdapter::deregisterProvider(QString& etag)
{
    QString providerUri;
    QString resourceLink;
    QString type;
    QString applianceLink;
    const int searched = findOwnProvider(providerUri, resourceLink, type, applianceLink);
    // The URI is tested before the code: a provider that was found is deleted even if a later one
    // could not be read.
    if (providerUri.isEmpty()) {
        // Nothing to delete, unless the search could not look everywhere.
        return searched;
    }
    QByteArray response;
    return performOperation(QStringLiteral("rawdelete"), providerUri, response, etag, CHIntent());
}

// Sends a file's bytes through the library directly and so takes the request lock itself. The
// operation text is used for the log line only.
int CRVXAdapter::putCompressed(const QString& operation, const QString& uri, QString& /*etag*/, const char* data,
                               int length)
{
    NUV_INFO(QStringLiteral("Performing %1 onto %2").arg(operation, uri));
    const CRequestLock lock(*this);
    if (!lock.held()) {
        NUV_ERROR(QStringLiteral("Unable to lock ombrixrest.lock"));
        return 1;
    }
    if (!ensureRedfishLib()) {
        return 1;
    }
    return m_redfishlib->putCompressed(uri, data, static_cast<size_t>(length), m_isredfish);
}

// Reads the file once and sends the same bytes to each URI in turn. The first failure ends the
// loop, and stores served before it keep their upload.
int CRVXAdapter::uploadDataFile(const QString& file, const QStringList& uris)
{
    char* data = nullptr;
    int length = 0;
    int rc = CGlobal::readWholeFile(dataFilePath(file), data, length);
    for (const QString& uri : uris) {
        if (rc != 0) {
            // Leaves the loop instead of the function so that the buffer is still released below.
            // A failed read takes the same path without any upload.
            break;
        }
        QString etag;
        rc = putCompressed(QStringLiteral("rawput"), uri, etag, data, length);
        if (rc != 0) {
            NUV_INFO(QStringLiteral("Failed to register schema for %1").arg(uri));
        }
    }
    // The buffer comes from readWholeFile() and belongs to this method. If it was never allocated
    // the pointer is still null, which std::free() accepts.
    std::free(data);
    return rc;
}

int CRVXAdapter::registerRegistries()
{
    const int rc = uploadDataFile(m_registryenfile, {m_registryenuri});
    // The Japanese registry is uploaded only after the English one succeeded, so a result of 0
    // means that both are in place.
    return rc != 0 ? rc : uploadDataFile(m_registryjpfile, {m_registryjpuri});
}

int CRVXAdapter::registerSchemas()
{
    // Each schema goes to the Japanese store first.
    const struct
    {
        // A reference to the adapter's own member, which outlives this local table.
        const QString& file;
        QStringList uris;
    } schemas[] = {
        {m_schemafile, {m_schemajpuri, m_schemaenuri}},
        {m_settingsschemafile, {m_settingsschemajpuri, m_settingsschemaenuri}},
        {m_tasksettingsschemafile, {m_tasksettingsschemajpuri, m_tasksettingsschemaenuri}},
        {m_systeminventoryschemafile, {m_systeminventoryschemajpuri, m_systeminventoryschemaenuri}},
    };
    for (const auto& schema : schemas) {
        // The first failure ends the run. If the second schema fails, the first is already in both
        // stores, the last two are not attempted, and a later call starts again from the first.
        const int rc = uploadDataFile(schema.file, schema.uris);
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}
