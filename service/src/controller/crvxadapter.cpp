/*
 * Keeps the directory and the two flags it is given, and answers each operation defined here as
 * unavailable: code 1, or an empty text for the date and time. None of them changes a stored key
 * or credential.
 */
#include "crvxadapter.h"

#include "clogger.h"

CRVXAdapter::CRVXAdapter(const QString& applicationDirectory, bool providerRegistered, bool redfish)
    : m_applicationDirectory(applicationDirectory), m_providerRegistered(providerRegistered), m_redfish(redfish)
{
}

CRVXAdapter::~CRVXAdapter() = default;

QString CRVXAdapter::getOmbrixDateTime(const QString& /*etag*/)
{
    NUV_INFO(QStringLiteral("Unable to get OMBRIX Time at this moment."));
    return QString();
}

// Both outputs are reset, so no earlier tree remains and the failure is not taken for a missing
// resource.
int CRVXAdapter::getJson(const QString& /*address*/, HSharedPtr& result, bool& notFound)
{
    result.clear();
    notFound = false;
    return 1;
}

int CRVXAdapter::initializeKeys() { return 1; }
int CRVXAdapter::loadStoredKeys(bool /*loadCredentials*/) { return 1; }
int CRVXAdapter::storeCredentials(const QString&, const QString&, const QString&, int) { return 1; }
int CRVXAdapter::storeCertificate(const QString&, const QString&, const QString&, const QString&, int) { return 1; }
int CRVXAdapter::removeCredentials() { return 1; }
int CRVXAdapter::removeCertificate() { return 1; }
