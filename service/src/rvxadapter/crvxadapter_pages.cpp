// The program's pages and the management appliance's pages on the controller: the URI
// rule, whole-page writes with their validation, one-member patches, validated and
// straight reads, any resource read, patched or put, the update task queue and the
// session delete.
#include "crvxadapter.h"

#include "cglobal.h"
#include "chintent.h"
#include "cjsondocumentfile.h"
#include "clogger.h"
#include "combrixtaskqueuens.h"
#include "ctasksettingsns.h"
#include "ctqtasksettingsns.h"
#include "czqtoolsns.h"
#include "czqtoolssettingsns.h"
#include "czqtoolssysteminventoryns.h"
#include "nuvconstants.h"
#include "nuvversion.h"

#include <QDir>

namespace {

// The same on both interfaces.
const char kTaskQueueUri[] = "/redfish/v1/updateService/updatetaskqueue/";

const char kApplianceNamespace[] = "zqserversettings";
const char kBaselineSettings[] = "firmwaredriverbaselinesettings";
// A name for callers: under the appliance's folder namespaceUri() turns it into the segment
// "tasksettings", so this text is not what the controller sees there.
const char kTqTaskSettings[] = "tqtasksettings";
const char kSettings[] = "settings";
const char kSystemInventory[] = "systeminventory";
const char kTaskSettings[] = "tasksettings";
const char kDeployResults[] = "deployresults";
const char kTaskQueue[] = "updatetaskqueue";

const char kPut[] = "rawput";
const char kPatch[] = "rawpatch";

// Result codes of a read that callers may need to tell apart from a plain failure, which is 1.
// getNuvData() retries on the first and passes both on.
constexpr int kNoContent = 20;
constexpr int kNotFound = 72;

// The Redfish bases end in the page folder and "/", the legacy ones without it.
QString below(const QString& base, const QString& segment, const char* folder)
{
    // The ending decides the style of the whole URI. A base ending in "/zqnuv/" with the segment
    // "settings" gives ".../zqnuv/settings/", while a base ending in "/zqnuv" gives
    // ".../zqnuv/settings" with no slash at the end. The folder must be passed with both of its
    // slashes, or a legacy base would match too.
    if (base.endsWith(QLatin1String(folder), Qt::CaseInsensitive)) {
        return base + segment + QLatin1Char('/');
    }
    return base + QLatin1Char('/') + segment;
}

// Functions with a parameter called name hide this helper, so namespaceUri(), putNamespace() and
// getNamespace() cannot call it unqualified.
QString name(const char* text)
{
    return QString::fromLatin1(text);
}

// A page read whole from the controller carries the controller's own members, its
// identity and OData annotations; a controller refuses a PATCH that names them.
CHIntent withoutServiceMembers(const CHIntent& page)
{
    // The removal works on a separate object because the page is const and the caller goes on
    // using it. The loop looks at the page's own member names and does not descend into nested
    // objects.
    CHIntent body(page);
    for (const QString& member : body.memberNames()) {
        if (member == QLatin1String("Id") || member.startsWith(QLatin1String("@odata."))) {
            body.removeMember(member);
        }
    }
    return body;
}

} // namespace

// Turns a page name into the URI for the current interface. An empty name means the program's main
// page, and subNamespace counts only together with the appliance's name. The reading flag matters
// for the task queue alone: a read goes to the update service's fixed URI, whereas a write with
// the same name would resolve below the program's own folder.
QString CRVXAdapter::namespaceUri(const QString& name, const QString& subNamespace, bool reading) const
{
    if (name == QLatin1String(kApplianceNamespace)) {
        if (subNamespace.isEmpty()) {
            return m_servernamespaceuri;
        }
        // The program has a "tasksettings" page of its own, so the appliance's page of that name
        // goes by "tqtasksettings" among callers and is translated here. Any other segment passes
        // through unchanged.
        const QString segment = subNamespace.compare(QLatin1String(kTqTaskSettings), Qt::CaseInsensitive) == 0
                                    ? QStringLiteral("tasksettings")
                                    : subNamespace;
        return below(m_servernamespaceuri, segment, "/zqserversettings/");
    }
    if (reading && name == QLatin1String(kTaskQueue)) {
        return QString::fromLatin1(kTaskQueueUri);
    }
    if (name.isEmpty()) {
        return m_nuvnamespaceuri;
    }
    return below(m_nuvnamespaceuri, name, "/zqnuv/");
}

// The common way out for page writes and member patches: the operation text alone decides whether
// the body replaces the page or changes members of it. Nothing is validated here, so callers with
// a typed page must do that first. The response body is dropped and only the result code is
// returned.
int CRVXAdapter::putNamespace(const CHIntent& object, const QString& name, const QString& operation, QString& etag,
                              const QString& subNamespace)
{
    QByteArray response;
    return performOperation(operation, namespaceUri(name, subNamespace, false), response, etag, object);
}

int CRVXAdapter::getNamespace(const QString& name, CHIntent& target, QString& etag, const QString& subNamespace)
{
    const QString uri = namespaceUri(name, subNamespace, true);
    // Empty only when a bare page is asked for, the program's or the appliance's, and its base URI
    // has not been set. No request is sent then.
    if (uri.isEmpty()) {
        return 1;
    }
    HSharedPtr page;
    const int rc = getResource(uri, page, etag, false);
    // The page is read into a separate object first, so a failed read leaves the target as it was.
    if (rc == 0) {
        target.assign(*page);
    }
    return rc;
}

int CRVXAdapter::getJson(const QString& uri, HSharedPtr& result, QString& etag)
{
    return getResource(uri, result, etag, false);
}

int CRVXAdapter::patchJson(const HSharedPtr& object, const QString& uri, QString& etag, bool /*unused*/)
{
    // The object is dereferenced for the request below, so a null one is turned away with 1 before
    // anything is sent.
    if (object.isNull()) {
        return 1;
    }
    QByteArray response;
    return performOperation(name(kPatch), uri, response, etag, *object);
}

int CRVXAdapter::putJson(const HSharedPtr& object, const QString& uri, QString& etag, bool /*unused*/)
{
    if (object.isNull()) {
        return 1;
    }
    QByteArray response;
    return performOperation(name(kPut), uri, response, etag, *object);
}

// Copies one member with its type kept, so that a patch body holds that member and nothing else.
// The kinds are 0 bool, 1 int, 2 double, 3 string, 4 long long, 5 object and 6 object list. The
// result is false when the source lacks the member or the kind is unknown, and the target is then
// unchanged. The patch methods rely on that to send no request at all.
bool CRVXAdapter::copyMember(const CHIntent& source, CHIntent& target, const QString& member, int kind)
{
    bool found = false;
    switch (kind) {
    case 0: {
        const bool value = source.getBool(member, found);
        // The getter returns some value even for an absent member, so the flag has to be checked
        // before writing. Otherwise a patch would set a value the source never held. The same
        // holds for the other kinds.
        if (found) {
            target.setBool(member, value);
        }
        break;
    }
    case 1: {
        const int value = source.getInt(member, found);
        if (found) {
            target.setInt(member, value);
        }
        break;
    }
    case 2: {
        const double value = source.getDouble(member, found);
        if (found) {
            target.setDouble(member, value);
        }
        break;
    }
    case 3: {
        const QString value = source.getString(member, found);
        if (found) {
            target.setString(member, value);
        }
        break;
    }
    case 4: {
        const qlonglong value = source.getLongLong(member, found);
        if (found) {
            target.setLongLong(member, value);
        }
        break;
    }
    case 5: {
        const HSharedPtr value = source.getObject(member, found);
        if (found) {
            target.setObject(member, value, true);
        }
        break;
    }
    case 6: {
        const HIntentList value = source.getObjectList(member, found);
        if (found) {
            target.setObjectList(member, value, true);
        }
        break;
    }
    default:
        break;
    }
    return found;
}

// ---- Whole-page writes ----

int CRVXAdapter::putNuvData(const CZQToolsNS& page, QString& etag)
{
    // A page that fails validation is not sent and counts as 1. The log line below therefore
    // covers both a rejected page and a refused request.
    const int rc = page.validate() ? putNamespace(page, QString(), name(kPut), etag) : 1;
    if (rc != 0) {
        NUV_INFO(QStringLiteral("Failed to put into zqnuv name space"));
    }
    return rc;
}

int CRVXAdapter::publishNuvData(CZQToolsNS& page, QString& etag)
{
    // A host whose local store has no status document yet publishes the default
    // staging directory; later publications keep the page's own.
    bool stored = false;
    // Only the flag is of interest here; the content of the document is not used.
    CJsonDocumentFile::readJsonFile(QStringLiteral("CNUVData"), stored);
    if (!stored) {
        QString base;
        CGlobal::getSystemTempDirectory(base);
        page.setString(QStringLiteral("StagingDirectory"),
                       QDir(base).filePath(QString::fromLatin1(NuvConstants::StagingDirectoryName)));
    }
    // Set on each publication, whether or not a local document exists, so the page shows the
    // version of the running program. Both members are written into the caller's page before
    // putNuvData() validates it.
    page.setString(QStringLiteral("ServiceVersion"), QStringLiteral(NUV_VERSION));
    return putNuvData(page, etag);
}

int CRVXAdapter::putSettings(const CZQToolsSettingsNS& page, QString& etag)
{
    const int rc = page.validate() ? putNamespace(page, name(kSettings), name(kPut), etag) : 1;
    if (rc != 0) {
        NUV_INFO(QStringLiteral("Failed to put into nuv settings name space"));
    }
    return rc;
}

int CRVXAdapter::publishSettings(const CZQToolsSettingsNS& page, QString& etag)
{
    return putSettings(page, etag);
}

// Writes to the same URI as putTaskSettings() and differs only in logging nothing on failure.
int CRVXAdapter::putInitialTaskSettings(const CTaskSettingsNS& page, QString& etag)
{
    return page.validate() ? putNamespace(page, name(kTaskSettings), name(kPut), etag) : 1;
}

int CRVXAdapter::publishInitialTaskSettings(CTaskSettingsNS& page)
{
    const QString path = dataFilePath(QString::fromLatin1(CTaskSettingsNS::InitialValuesFile));
    // Fills the caller's page from the initial values file. The caller keeps these values even
    // when the write that follows fails.
    if (getHIntentFromJSONFile(path, page) != 0) {
        NUV_INFO(QStringLiteral("Failed to read initial values from %1").arg(path));
        return 1;
    }
    // The etag of this write stays local, so a caller that needs one has to read the page again.
    QString etag;
    return putInitialTaskSettings(page, etag);
}

int CRVXAdapter::putSystemInventory(const CHIntent& page, QString& etag)
{
    return putNamespace(page, name(kSystemInventory), name(kPut), etag);
}

int CRVXAdapter::publishSystemInventory(const CHIntent& page, QString& etag)
{
    return putSystemInventory(page, etag);
}

int CRVXAdapter::putDeployResults(const CHIntent& page, QString& etag)
{
    return putNamespace(page, name(kDeployResults), name(kPut), etag);
}

int CRVXAdapter::putTaskSettings(const CTaskSettingsNS& page, QString& etag)
{
    const int rc = page.validate() ? putNamespace(page, name(kTaskSettings), name(kPut), etag) : 1;
    if (rc != 0) {
        NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("Failed to put into nuv tasksettings name space"));
    }
    return rc;
}

int CRVXAdapter::patchTqTaskSettings(const CTQTaskSettingsNS& page, QString& etag)
{
    // The page usually comes from a whole read of the same resource, so the controller's members
    // are stripped before it is sent back as a patch.
    return putNamespace(withoutServiceMembers(page), name(kApplianceNamespace), name(kPatch), etag,
                        name(kTqTaskSettings));
}

// ---- One-member patches ----

int CRVXAdapter::patchBaselineSettings(const CHIntent& source, const QString& member, int kind, QString& etag)
{
    CHIntent body;
    // With a source holding "A" and "B" and the member "A", the body sent holds "A" alone. If the
    // member is absent, the method returns 1 without a request. The other one-member patches work
    // the same way and differ only in the page they address.
    return copyMember(source, body, member, kind)
               ? putNamespace(body, name(kApplianceNamespace), name(kPatch), etag, name(kBaselineSettings))
               : 1;
}

int CRVXAdapter::patchSettings(const CHIntent& source, const QString& member, int kind, QString& etag)
{
    CHIntent body;
    return copyMember(source, body, member, kind) ? putNamespace(body, name(kSettings), name(kPatch), etag) : 1;
}

int CRVXAdapter::patchNuvData(const CHIntent& source, const QString& member, int kind, QString& etag)
{
    CHIntent body;
    return copyMember(source, body, member, kind) ? putNamespace(body, QString(), name(kPatch), etag) : 1;
}

int CRVXAdapter::patchTaskSettings(const CHIntent& source, const QString& member, int kind, QString& etag)
{
    CHIntent body;
    return copyMember(source, body, member, kind) ? putNamespace(body, name(kTaskSettings), name(kPatch), etag) : 1;
}

// ---- Reads ----

int CRVXAdapter::getNuvData(CZQToolsNS& target, QString& etag)
{
    CZQToolsNS page;
    int rc = getNamespace(QString(), page, etag);
    if (rc == 0) {
        if (!page.validate()) {
            return 1;
        }
        target.assign(page);
        return 0;
    }
    if (rc == kNotFound) {
        return kNotFound;
    }
    if (rc != kNoContent) {
        return 1;
    }
    // A page being created answers "no content" for a moment.
    NUV_INFO(QStringLiteral("Failed to get data from nuv name space, retrying."));
    CZQToolsNS again;
    // One more attempt, made at once and into a fresh page so that nothing of the first answer is
    // left in it.
    rc = getNamespace(QString(), again, etag);
    if (rc == 0 && again.validate()) {
        target.assign(again);
        return 0;
    }
    NUV_ERROR(QStringLiteral("Failed to get data from nuv name space."));
    // A second read that succeeds but fails validation arrives here with rc 0 and must not be
    // reported as success, so it becomes 1. A second 20 or 72 is passed on.
    return rc == kNoContent || rc == kNotFound ? rc : 1;
}

int CRVXAdapter::getSettings(CZQToolsSettingsNS& target, QString& etag)
{
    CZQToolsSettingsNS page;
    const int rc = getNamespace(name(kSettings), page, etag);
    if (rc == 0 && page.validate()) {
        target.assign(page);
        return 0;
    }
    NUV_INFO(QStringLiteral("Failed to get data from nuv settings name space"));
    // Unlike getNuvData(), this does not retry, and "not found" becomes 1 here. Only "no content"
    // keeps its own code.
    return rc == kNoContent ? kNoContent : 1;
}

int CRVXAdapter::getTaskSettings(CTaskSettingsNS& target, QString& etag)
{
    CTaskSettingsNS page;
    const int rc = getNamespace(name(kTaskSettings), page, etag);
    if (rc == 0 && page.validate()) {
        target.assign(page);
        return 0;
    }
    NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("Failed to get data from nuv tasksettings name space"));
    return rc == kNoContent ? kNoContent : 1;
}

int CRVXAdapter::getSystemInventory(CHIntent& target, QString& etag)
{
    NUV_INFO(QStringLiteral("Reading from SystemInventory RVX"));
    return getNamespace(name(kSystemInventory), target, etag);
}

int CRVXAdapter::getDeployResults(CHIntent& target, QString& etag)
{
    return getNamespace(name(kDeployResults), target, etag);
}

int CRVXAdapter::getBaselineSettings(CHIntent& target, QString& etag)
{
    return getNamespace(name(kApplianceNamespace), target, etag, name(kBaselineSettings));
}

int CRVXAdapter::getTqTaskSettings(CHIntent& target, QString& etag)
{
    return getNamespace(name(kApplianceNamespace), target, etag, name(kTqTaskSettings));
}

bool CRVXAdapter::isNuvPagePresent(QString& etag)
{
    CZQToolsNS page;
    // Asks only whether the read succeeds. A page that getNuvData() would reject as invalid still
    // counts as present.
    return getNamespace(QString(), page, etag) == 0;
}

int CRVXAdapter::getUpdateTaskQueue(COmbrixTaskQueueNS& target, QString& etag)
{
    if (!m_isredfish) {
        NUV_INFO(QStringLiteral("Skip reading Ombrix Task Queue as system is not a Kyr10 system"));
        // A result of 0 without a read: the target keeps what it held, so 0 alone does not prove
        // that a queue was fetched.
        return 0;
    }
    COmbrixTaskQueueNS queue;
    const int rc = getNamespace(name(kTaskQueue), queue, etag);
    if (rc == 0) {
        target.assign(queue);
        return 0;
    }
    NUV_INFO(QStringLiteral("Failed to get data from ombrix task queue name space"));
    return rc;
}

int CRVXAdapter::deleteSession(QString& etag)
{
    // Without a session location there is nothing to delete, and no request is sent.
    if (m_sessionlocation.isEmpty()) {
        return 1;
    }
    QString uri = m_sessionlocation;
    uri.remove(QStringLiteral("https://"), Qt::CaseSensitive);
    QByteArray response;
    const int rc = performOperation(QStringLiteral("rawdelete"), uri, response, etag, CHIntent());
    NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("Session deleted succesfully"));
    return rc;
}
