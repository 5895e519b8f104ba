// Writes of the namespace facade: each lands on the controller's page and in the local
// document, with the document's "etag" and "isWriteSynced" bookkeeping.
#include "cnuvmetadatainterface.h"

#include "cjsoninterface.h"
#include "clogger.h"
#include "crvxinterface.h"
#include "namespacename.h"

#include <QChar>

namespace {

// Set to false when the controller did not take a whole-page write or a request reset, and to true
// by updateEtag() once a new etag arrives. The member setters leave it to the store, which is told
// whether the controller accepted.
const QString kWriteSynced = QStringLiteral("isWriteSynced");
// The controller's last known etag for a document; updateEtag() compares against it before writing
// anything.
const QString kEtag = QStringLiteral("etag");

} // namespace

// Runs the write once, or twice when the first run returns 72, so the callable must be repeatable.
// The second result is final: 72 then 0 gives 0, 72 then 72 gives 72, and a first result of 5
// comes back at once with no republishing.
template <typename Write> int CNUVMetadataInterface::withRepublish(Write write)
{
    const int rc = write();
    if (rc != 72) {
        return rc;
    }
    // The controller lost the program's pages (a reset): publish them again, repeat once.
    (void)initNamespaces(true);
    // The outcome of republishing is not checked; if it failed, this second attempt reports that
    // through its own code.
    return write();
}

// Shared path of the single-member setters. The controller is asked first because the local write
// needs its etag and its verdict. The local write happens either way and its code is what the
// caller gets: with 5 from the controller and 0 from the local store, the result is 0 and only the
// log and the sync flag tell of the refusal.
template <typename Remote, typename Local>
int CNUVMetadataInterface::writeMember(const QString& name, const char* failure, Remote remote, Local local)
{
    // The controller is addressed by namespace name, the local store by document name, so both
    // forms are needed here.
    const QString document = toLocalNamespaceName(name);
    QString etag;
    // The etag is captured by reference, so a repeated attempt fills the same variable and the
    // local write sees the latest value.
    const int rc = withRepublish([&]() { return remote(etag); });
    if (rc != 0) {
        NUV_ERROR(QString::fromLatin1(failure).arg(name));
    }
    // A value the controller did not take leaves "isWriteSynced" as it was: the next sync
    // takes the controller's copy, so nobody's later change on the controller is undone.
    return local(document, etag, rc == 0);
}

int CNUVMetadataInterface::setString(const QString& name, const QString& member, const QString& value)
{
    return writeMember(
        name, "Unable to perform set string in RVX for %1",
        [&](QString& etag) { return m_rvxInterface->setString(name, member, value, etag); },
        [&](const QString& doc, const QString& etag, bool synced) {
            return m_jsonInterface->setString(doc, member, value, etag, synced);
        });
}

int CNUVMetadataInterface::setInt(const QString& name, const QString& member, int value)
{
    return writeMember(
        name, "Unable to perform set integer in RVX for %1",
        [&](QString& etag) { return m_rvxInterface->setInt(name, member, value, etag); },
        [&](const QString& doc, const QString& etag, bool synced) {
            return m_jsonInterface->setInt(doc, member, value, etag, synced);
        });
}

int CNUVMetadataInterface::setNumber(const QString& name, const QString& member, double value)
{
    // The local counterpart of the controller's number is a double, hence the different setter
    // name below.
    return writeMember(
        name, "Unable to perform set number in RVX for %1",
        [&](QString& etag) { return m_rvxInterface->setNumber(name, member, value, etag); },
        [&](const QString& doc, const QString& etag, bool synced) {
            return m_jsonInterface->setDouble(doc, member, value, etag, synced);
        });
}

int CNUVMetadataInterface::setBool(const QString& name, const QString& member, bool value)
{
    return writeMember(
        name, "Unable to perform set bool in RVX for %1",
        [&](QString& etag) { return m_rvxInterface->setBool(name, member, value, etag); },
        [&](const QString& doc, const QString& etag, bool synced) {
            return m_jsonInterface->setBool(doc, member, value, etag, synced);
        });
}

int CNUVMetadataInterface::setHIntent(const QString& name, const QString& member, const HSharedPtr& value)
{
    return writeMember(
        name, "Unable to perform set hintent in RVX for %1",
        [&](QString& etag) { return m_rvxInterface->setHIntent(name, member, value, etag); },
        [&](const QString& doc, const QString& etag, bool synced) {
            return m_jsonInterface->setChildObject(doc, member, value, etag, synced);
        });
}

int CNUVMetadataInterface::setHIntentList(const QString& name, const QString& member, const HIntentList& value)
{
    return writeMember(
        name, "Unable to perform set hintentlist in RVX for %1",
        [&](QString& etag) { return m_rvxInterface->setHIntentList(name, member, value, etag); },
        [&](const QString& doc, const QString& etag, bool synced) {
            return m_jsonInterface->setObjectList(doc, member, value, etag, synced);
        });
}

// Shared path of the whole-page setters, in the opposite order to writeMember(): local store
// first, controller second. The page is the caller's own object and is changed on the way, so it
// comes back without its bookkeeping.
template <typename Page, typename Local, typename Remote>
int CNUVMetadataInterface::writeWhole(Page& page, const QString& document, const char* failure, Local local,
                                      Remote remote)
{
    // No etag: the store never refuses this write for its etag rule.
    (void)local(Page(page));
    // Must stay between the two writes: the local store is handed the page as it came, the
    // controller a copy taken after the bookkeeping is dropped.
    CJsonInterface::dropBookkeeping(page);
    QString etag;
    const int rc = withRepublish([&]() { return remote(Page(page), etag); });
    if (rc == 0) {
        // The etag exists only after the controller has answered, so it is recorded in a separate
        // step after the local write.
        updateEtag(document, etag);
        return 0;
    }
    NUV_ERROR(QString::fromLatin1(failure));
    // The page stays in the local document, flagged as not synced. The caller gets the code of
    // this flag write, not the controller's.
    return m_jsonInterface->setBool(document, kWriteSynced, false);
}

int CNUVMetadataInterface::setZQToolsNamespace(CZQToolsNS& page)
{
    // A page built from the local document would replace the controller's without its type.
    restorePageIdentity(page, defaultsPath(QStringLiteral("../data/NUV_Kyr10.json")));
    return writeWhole(
        page, CJsonInterface::NUVDataDocument, "Unable to set ZQ Tools in RVX",
        [&](const CZQToolsNS& copy) { return m_jsonInterface->setNUVData(copy, QString()); },
        [&](const CZQToolsNS& copy, QString& etag) { return m_rvxInterface->setZQToolsNamespace(copy, etag); });
}

int CNUVMetadataInterface::setZQToolsSettingsNamespace(CZQToolsSettingsNS& page)
{
    // Same need as for the ZQ Tools page, but the defaults file is chosen by
    // settingsDefaultsName() instead of being fixed.
    restorePageIdentity(page, defaultsPath(settingsDefaultsName()));
    return writeWhole(
        page, CJsonInterface::NUVSettingsDataDocument, "Unable to set ZQ Tools Settings in RVX",
        [&](const CZQToolsSettingsNS& copy) { return m_jsonInterface->setNUVSettingsData(copy, QString()); },
        [&](const CZQToolsSettingsNS& copy, QString& etag) {
            return m_rvxInterface->setZQToolsSettingsNamespace(copy, etag);
        });
}

// Unlike writeWhole(), this keeps no etag or sync flag: the local result is ignored and the
// controller's code is returned.
int CNUVMetadataInterface::setSystemInventoryNamespace(CZQToolsSystemInventoryNS& page)
{
    (void)m_jsonInterface->setSystemInventory(page);
    QString etag;
    const int rc = withRepublish([&]() { return m_rvxInterface->setSystemInventoryNamespace(page, etag); });
    if (rc != 0) {
        NUV_ERROR(QStringLiteral("Unable to set ZQ Tools System Inventory in RVX"));
    }
    return rc;
}

// Goes to the controller alone, with no local copy, so a failure means the settings were not
// stored by this call.
int CNUVMetadataInterface::setTaskSettingsNamespace(CTaskSettingsNS& page)
{
    QString etag;
    const int rc = withRepublish([&]() { return m_rvxInterface->setTaskSettingsNamespace(page, etag); });
    if (rc != 0) {
        NUV_ERROR(QStringLiteral("Unable to set ZQ Task settings in RVX"));
    }
    return rc;
}

int CNUVMetadataInterface::setTQTaskSettingsNamespace(CTQTaskSettingsNS& page)
{
    QString etag;
    const int rc = m_rvxInterface->setTQTaskSettingsNamespace(page, etag);
    if (rc != 0) {
        NUV_ERROR(QStringLiteral("Unable to set TQ task settings in RVX"));
    }
    return rc;
}

// The reverse case: only the local store is written and the controller is not contacted.
int CNUVMetadataInterface::setTQNamespace(COperatingSystemSettingsNS& page)
{
    return m_jsonInterface->setTQData(page, QString());
}

int CNUVMetadataInterface::addMessageId(const QString& messageId, const QString& arguments, bool split)
{
    // The local store takes the flag as the code of its separator: 0 and 1 keep one text.
    m_jsonInterface->setAdditionalMessageIds(messageId, arguments, QChar(split ? 1 : 0));
    // The local store already holds the message by now, so a failure code here concerns the
    // controller only.
    return withRepublish([&]() { return m_rvxInterface->addMessageId(messageId, arguments, split); });
}

void CNUVMetadataInterface::setScheduleStatus(int code)
{
    m_jsonInterface->setScheduleState(code);
    QString etag;
    (void)withRepublish([&]() { return m_rvxInterface->setScheduleStatus(code, etag); });
    // With no return value, a controller failure shows only here: an etag left empty makes
    // updateEtag() log it and change nothing.
    updateEtag(CJsonInterface::NUVSettingsDataDocument, etag);
}

int CNUVMetadataInterface::resetRequestStatus()
{
    QString etag;
    if (m_rvxInterface->resetRequestStatus(etag) != 0) {
        (void)m_jsonInterface->setBool(CJsonInterface::NUVSettingsDataDocument, kWriteSynced, false);
    }
    // The local state is reset even when the controller refused; the sync flag set above records
    // the difference.
    return m_jsonInterface->resetRequestState();
}

// Records a new etag and marks the document synced. Both early exits leave the stored etag and the
// sync flag as they were.
void CNUVMetadataInterface::updateEtag(const QString& document, const QString& etag)
{
    if (etag.isEmpty()) {
        NUV_ERROR(QStringLiteral("The ETAG value is Empty, not updated on DB"));
        return;
    }
    // Letter case does not count: a stored "ab12" and a received "AB12" are the same etag, which
    // spares two local writes.
    if (m_jsonInterface->getString(document, kEtag).compare(etag, Qt::CaseInsensitive) == 0) {
        NUV_INFO(QStringLiteral("The ETAG value has not changed, not updated on DB"));
        return;
    }
    (void)m_jsonInterface->setBool(document, kWriteSynced, true);
    (void)m_jsonInterface->setString(document, kEtag, etag);
}

int CNUVMetadataInterface::setOperationRequestor()
{
    QString etag;
    const int rc = withRepublish([&]() { return m_rvxInterface->updateOperationRequestor(etag); });
    if (rc != 0) {
        NUV_ERROR(QStringLiteral("Unable to set Operation Requestor in NUV NS RVX"));
    }
    // The local side is settled whatever the controller said, with its etag and verdict passed
    // along; the caller gets the local code.
    return m_jsonInterface->resolveOperationRequestor(etag, rc == 0);
}

void CNUVMetadataInterface::updateLastOperationTime()
{
    QString etag;
    (void)withRepublish([&]() { return m_rvxInterface->updateLastOperationTime(etag); });
    updateEtag(CJsonInterface::NUVDataDocument, etag);
    m_jsonInterface->setLastOperationTime();
}

// Limits the reboot action to "IfNeeded" or "No". Any other value, say "Always", becomes
// "IfNeeded" with a delay of 60 and a fixed message, written to both sides through setHIntent().
void CNUVMetadataInterface::normaliseRebootOptions()
{
    const QString member = QStringLiteral("RebootOptions");
    const HSharedPtr options = getHIntent(NamespaceName::Settings, member);
    if (options.isNull()) {
        // Nothing to rewrite: a member the settings lack is not made up here.
        NUV_WARN(QStringLiteral("The local settings hold no %1; they are left as they are").arg(member));
        return;
    }
    bool found = false;
    const QString action = options->getString(QStringLiteral("Action"), found);
    if (action == QLatin1String("IfNeeded") || action == QLatin1String("No")) {
        return;
    }
    // The object that was read is edited and written back whole, so its other members travel along
    // unchanged.
    options->setString(QStringLiteral("Action"), QStringLiteral("IfNeeded"));
    options->setInt(QStringLiteral("DelaySeconds"), 60);
    options->setString(QStringLiteral("RebootMessage"), QStringLiteral("Rebooting this server"));
    (void)setHIntent(NamespaceName::Settings, member, options);
}
