/*
 * Routes reads of namespace data to one of two borrowed sources. Member getters share one
 * template: the controller interface answers for the three names that isControllerNamespace
 * accepts, and the local store answers for any other name once it is translated to a document
 * name. The whole-document getters skip that choice and call their source directly. Both pointers
 * must be valid by the time of the first read, since they are used without a test.
 */
#include "cnuvmetadatainterface.h"

#include "cjsoninterface.h"
#include "crvxinterface.h"
#include "namespacename.h"

CNUVMetadataInterface::CNUVMetadataInterface(CRVXInterface* rvxInterface, CJsonInterface* jsonInterface, bool offline)
    : m_isOffline(offline), m_rvxInterface(rvxInterface), m_jsonInterface(jsonInterface)
{
}

CNUVMetadataInterface::~CNUVMetadataInterface() = default;

QString CNUVMetadataInterface::toLocalNamespaceName(const QString& name)
{
    if (name == NamespaceName::ZQNUV) {
        return CJsonInterface::NUVDataDocument;
    }
    if (name == NamespaceName::Settings) {
        return CJsonInterface::NUVSettingsDataDocument;
    }
    if (name == NamespaceName::SystemInventory) {
        return CJsonInterface::SystemInventoryDocument;
    }
    if (name == NamespaceName::ZqServerSettings) {
        return CJsonInterface::TQDataDocument;
    }
    // Document names that match no namespace also end here, and so do the controller names when
    // hasMember passes them, in which case the store is asked for a document of that very name.
    return name;
}

bool CNUVMetadataInterface::isControllerNamespace(const QString& name)
{
    // This one test decides the source for all the member getters. Adding a name here moves its
    // reads to the controller, but not hasMember, which does not consult it.
    return name == NamespaceName::UpdateTaskQueue || name == NamespaceName::TQTaskSettings ||
           name == NamespaceName::TaskSettings;
}

// ---- Member reads ----

namespace {

// The controller interface's getter for the controller namespaces, else the local
// store's for the name's document.
template <typename T>
T routedRead(CRVXInterface* rvx, CJsonInterface* store, bool onController, const QString& name, const QString& member,
             T (CRVXInterface::*remote)(const QString&, const QString&, QString&),
             T (CJsonInterface::*local)(const QString&, const QString&))
{
    // T is deduced from both function pointers, so a pair of getters with different return types
    // does not compile. For example, getInt("ZQNUV", m) fails the controller test and becomes a
    // store read of "CNUVData", while getInt("TaskSettings", m) would keep its name and go to the
    // controller if that text is one of the three constants.
    if (onController) {
        QString etag; // not wanted by any reader
        return (rvx->*remote)(name, member, etag);
    }
    return (store->*local)(CNUVMetadataInterface::toLocalNamespaceName(name), member);
}

} // namespace

int CNUVMetadataInterface::getInt(const QString& name, const QString& member)
{
    return routedRead(m_rvxInterface, m_jsonInterface, isControllerNamespace(name), name, member,
                      &CRVXInterface::getInt, &CJsonInterface::getInt);
}

QString CNUVMetadataInterface::getString(const QString& name, const QString& member)
{
    return routedRead(m_rvxInterface, m_jsonInterface, isControllerNamespace(name), name, member,
                      &CRVXInterface::getString, &CJsonInterface::getString);
}

bool CNUVMetadataInterface::getBool(const QString& name, const QString& member)
{
    return routedRead(m_rvxInterface, m_jsonInterface, isControllerNamespace(name), name, member,
                      &CRVXInterface::getBool, &CJsonInterface::getBool);
}

double CNUVMetadataInterface::getNumber(const QString& name, const QString& member)
{
    // The two sides name this getter differently: getNumber on the controller side pairs with
    // getDouble on the store.
    return routedRead(m_rvxInterface, m_jsonInterface, isControllerNamespace(name), name, member,
                      &CRVXInterface::getNumber, &CJsonInterface::getDouble);
}

QStringList CNUVMetadataInterface::getStringList(const QString& name, const QString& member)
{
    return routedRead(m_rvxInterface, m_jsonInterface, isControllerNamespace(name), name, member,
                      &CRVXInterface::getStringList, &CJsonInterface::getStringList);
}

HSharedPtr CNUVMetadataInterface::getHIntent(const QString& name, const QString& member)
{
    // Here the store's counterpart is getChildObject, and for lists of objects it is
    // getObjectList.
    return routedRead(m_rvxInterface, m_jsonInterface, isControllerNamespace(name), name, member,
                      &CRVXInterface::getHIntent, &CJsonInterface::getChildObject);
}

HIntentList CNUVMetadataInterface::getHIntentList(const QString& name, const QString& member)
{
    return routedRead(m_rvxInterface, m_jsonInterface, isControllerNamespace(name), name, member,
                      &CRVXInterface::getHIntentList, &CJsonInterface::getObjectList);
}

bool CNUVMetadataInterface::hasMember(const QString& name, const QString& member)
{
    return m_jsonInterface->hasProperty(toLocalNamespaceName(name), member);
}

// ---- Whole-document reads ----

CZQToolsNS CNUVMetadataInterface::getZQToolsNamespace()
{
    CZQToolsNS page;
    // No result comes back from this read, so callers can judge it only by the members they find
    // in the page.
    m_jsonInterface->getNUVData(page);
    return page;
}

CZQToolsSettingsNS CNUVMetadataInterface::getZQToolsSettingsNamespace()
{
    CZQToolsSettingsNS page;
    m_jsonInterface->getNUVSettingsData(page);
    return page;
}

COperatingSystemSettingsNS CNUVMetadataInterface::getTQNamespace()
{
    COperatingSystemSettingsNS page;
    m_jsonInterface->getTQData(page);
    return page;
}

int CNUVMetadataInterface::getSystemInventory(CHIntent& target)
{
    return m_jsonInterface->getSystemInventory(target);
}

CTQTaskSettingsNS CNUVMetadataInterface::getTQTaskSettingsNamespace()
{
    CTQTaskSettingsNS page;
    // The call needs somewhere to put the etag. Its result code is dropped as well, so after a
    // failed read the caller gets the page as the interface left it, with no other sign of the
    // failure.
    QString etag;
    (void)m_rvxInterface->getTQTaskSettingsNamespace(page, etag);
    return page;
}

CTaskSettingsNS CNUVMetadataInterface::getTaskSettingsNamespace()
{
    CTaskSettingsNS page;
    QString etag;
    (void)m_rvxInterface->getTaskSettingsNamespace(page, etag);
    return page;
}
