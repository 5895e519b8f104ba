/*
 * Builds the process's application object with its controller objects and supplies steps that the
 * service and one-shot runs share. The service state and the self-update questions rest on pages
 * read through m_metadataInterface, while the local documents are tested and created through
 * m_jsonInterface. Shipped defaults come in through loadDefaultDocument, which has m_rvxAdapter
 * read the JSON file. The controller objects are members, so whatever borrows them, such as a
 * factory context, must not outlive the application object.
 */
#include "czqtoolsapplication.h"

#include "ccommandexecutorfactory.h"
#include "cexecutorfactorycontext.h"
#include "cglobal.h"
#include "clogger.h"
#include "cnuvombrixdetails.h"
#include "commandid.h"
#include "crootpath.h"
#include "czqtoolsns.h"
#include "czqtoolssettingsns.h"
#include "nuvconstants.h"
#include "nuvversion.h"

#include <QDir>

namespace {

const QString kProgramNamespace = QStringLiteral("ZQNUV");
const QString kSettingsNamespace = QStringLiteral("Settings");
const char kWorkDirectory[] = "/opt/nuv/tmp";
const char kProgramDefaults[] = "../data/NUV_Kyr10.json";
const char kSettingsDefaults[] = "../data/NUVSettings.json";
constexpr int kDetailsWidth = 100;

bool equalsIgnoringCase(const QString& a, const char* b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// A row of the system-details table: padded to the frame, a longer one kept whole.
QString detailsRow(const char* label, const QString& value)
{
    // Padding to 99 characters plus the closing bar makes 100, the width of the frame;
    // printSystemDetails needs that width because it joins the rows without line ends.
    return QStringLiteral("|          %1: %2").arg(QLatin1String(label), value).leftJustified(kDetailsWidth - 1) +
           QLatin1Char('|');
}

QString dataFile(const char* relative)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(relative);
}

} // namespace

// The base class is built before the members, so applicationDirPath() can already be asked when
// m_rvxAdapter is built. m_argc is copied after QCoreApplication has seen the arguments, so
// options Qt takes out for itself are no longer counted.
CZQTOOLSApplication::CZQTOOLSApplication(int& argc, char** argv, bool quentar, bool serverSupported,
                                         bool miniIsoQuentar)
    : QCoreApplication(argc, argv), m_rvxAdapter(QCoreApplication::applicationDirPath(), quentar, serverSupported),
      m_metadataInterface(&m_rvxInterface, &m_jsonInterface, quentar),
      m_rvxInterface(&m_rvxAdapter, quentar, miniIsoQuentar), m_jsonInterface(quentar ? 1 : 0, m_rvxAdapter),
      m_isQuentar(quentar), m_isServerSupported(serverSupported), m_isMiniIsoQuentar(miniIsoQuentar), m_argc(argc),
      m_argv(argv)
{
    gProgramDirectory.setPath(QCoreApplication::applicationDirPath());
}

CZQTOOLSApplication::~CZQTOOLSApplication() = default;

CZQTOOLSApplication* CZQTOOLSApplication::application()
{
    // qobject_cast passes a null instance through and also gives null for an application object of
    // another class, so callers have to expect null.
    return qobject_cast<CZQTOOLSApplication*>(QCoreApplication::instance());
}

int CZQTOOLSApplication::setServiceState(const QString& state)
{
    m_metadataInterface.loadControllerCredentials();
    int result = 0;
    const QString stored = m_metadataInterface.getString(kProgramNamespace, QStringLiteral("ServiceState"));
    // A stored "running" counts as "Running" and is not rewritten, so a result of 0 means either a
    // successful write or no write at all.
    if (stored.compare(state, Qt::CaseInsensitive) != 0) {
        result = m_metadataInterface.setString(kProgramNamespace, QStringLiteral("ServiceState"), state);
    }
    // Only the service's own stop hands the credentials back for the next start.
    if (state == QLatin1String("Stopped")) {
        CNUVOmbrixDetails::setStoredIsRead(false);
    }
    return result;
}

bool CZQTOOLSApplication::isUpdateManagerAlive()
{
    const int pid = m_metadataInterface.getInt(kProgramNamespace, QStringLiteral("ZQXUPPID"));
    // A stored number of 0 or below counts as no process; to the system's kill() such numbers
    // would mean process groups.
    return pid > 0 && CGlobal::isProcessAlive(pid);
}

// A status other than "None" settles the answer alone: "InProgress" gives true, any other text, an
// empty one included, gives false. With "None" the request must be marked "IsSelfUpdate", and then
// either a filled task queue of the host's administrator or the request status "Installing" leads
// to the final test, whether the update manager's process is alive.
bool CZQTOOLSApplication::isSelfUpdateInProgress()
{
    const QString status = m_metadataInterface.getString(kProgramNamespace, QStringLiteral("SelfUpdateStatus"));
    if (!equalsIgnoringCase(status, "None")) {
        return equalsIgnoringCase(status, "InProgress");
    }
    if (!m_metadataInterface.getBool(kProgramNamespace, QStringLiteral("IsSelfUpdate"))) {
        return false;
    }
    const QString requestor = m_metadataInterface.getString(kProgramNamespace, QStringLiteral("OperationRequestor"));
    // The order of the tests matters: the task queue is read only when the adapter reports
    // Redfish. If one of the three fails, the request status below can still lead to the process
    // test.
    if (m_rvxAdapter.isRedfish() &&
        m_metadataInterface.getInt(QStringLiteral("updatetaskqueue"),
                                   QLatin1String(CRVXInterface::kTaskQueueCountMember)) > 0 &&
        equalsIgnoringCase(requestor, "OS Administrator")) {
        return isUpdateManagerAlive();
    }
    if (equalsIgnoringCase(m_metadataInterface.getString(kSettingsNamespace, QStringLiteral("RequestStatus")),
                           "Installing")) {
        return isUpdateManagerAlive();
    }
    return false;
}

bool CZQTOOLSApplication::isFirstStartAfterSelfUpdate()
{
    if (!m_jsonInterface.exists(CJsonInterface::NUVDataDocument)) {
        NUV_INFO(QStringLiteral("Mode value could not be retrieved. Setting the value to autostage."));
        return false;
    }
    // The local store is asked first, so a start in another mode ends here without reading the
    // program page or the controller's provider type.
    if (!equalsIgnoringCase(m_jsonInterface.getString(CJsonInterface::NUVDataDocument, QStringLiteral("Mode")),
                            "ondemand")) {
        return false;
    }
    if (!m_metadataInterface.getBool(kProgramNamespace, QStringLiteral("IsSelfUpdate"))) {
        return false;
    }
    QString etag;
    const QString providerType = m_metadataInterface.getZQNUVProviderType(etag);
    if (providerType.isEmpty()) {
        return false;
    }
    // A short version such as 6.6.0 becomes 6_6_0, and the provider type matches when it contains
    // that text at any place.
    const QString versionWord = QStringLiteral(NUV_VERSION_SHORT).replace(QLatin1Char('.'), QLatin1Char('_'));
    NUV_INFO(
        QStringLiteral("The provider type from RVX is %1 and the zqnuvversion is %2").arg(providerType, versionWord));
    return providerType.contains(versionWord);
}

void CZQTOOLSApplication::printSystemDetails()
{
    QStringList rows;
    int generation = 0;
    float version = 0.0f;
    // Without the request lock the pass that follows says so; the host's rows still show.
    if (m_rvxAdapter.checkRequestLock(false) &&
        m_rvxAdapter.getFirmwareVersion(generation, version, QString(), false) == 0) {
        rows << detailsRow("OMBRIX Type", QStringLiteral("Ombrix%1").arg(generation));
        rows << detailsRow("Firmware Version", QString::number(version, 'f', 2));
    }
    QString osName;
    QString osVersion;
    if (CGlobal::detectEsxiVersion(osName, osVersion)) {
        rows << detailsRow("OS Name", osName);
        rows << detailsRow("OS Version", osVersion);
    }
    if (rows.isEmpty()) {
        return;
    }
    // No line ends between the rows: the logger's cut at 100 characters puts each row on
    // a line of its own.
    const QString frame(kDetailsWidth, QLatin1Char('-'));
    // With four rows, the joined rows and the closing frame make 500 characters, which the
    // logger's cut turns into five lines; only the heading and the upper frame need their own line
    // ends.
    NUV_LOG(LL_INFO, AK_SERVICE,
            QStringLiteral("OS and Ombrix details:\n") + frame + QLatin1Char('\n') + rows.join(QString()) + frame);
}

int CZQTOOLSApplication::loadDefaultDocument(const QString& path, CHIntent& target)
{
    return m_rvxAdapter.getHIntentFromJSONFile(path, target);
}

void CZQTOOLSApplication::initLocalDocuments()
{
    if (!m_jsonInterface.exists(CJsonInterface::NUVDataDocument)) {
        CZQToolsNS page;
        if (loadDefaultDocument(dataFile(kProgramDefaults), page) == 0) {
            // The staging directory is set over whatever the defaults file holds, and before the
            // store, so the first saved document already names the place under the mapped work
            // directory.
            page.setString(
                QStringLiteral("StagingDirectory"),
                QDir(CRootPath::path(kWorkDirectory)).filePath(QLatin1String(NuvConstants::StagingDirectoryName)));
            if (m_jsonInterface.setNUVData(page, QString()) == 0) {
                NUV_INFO(QStringLiteral("The NUV DB has been initialized with default Schema values"));
            } else {
                NUV_ERROR(QStringLiteral("Failed to initialize DB with default Schema values"));
            }
        }
    }
    if (!m_jsonInterface.exists(CJsonInterface::NUVSettingsDataDocument)) {
        CZQToolsSettingsNS page;
        if (loadDefaultDocument(dataFile(kSettingsDefaults), page) != 0) {
            NUV_INFO(QStringLiteral("Could not get the HIntent content from schema file"));
        } else if (m_jsonInterface.setNUVSettingsData(page, QString()) == 0) {
            NUV_INFO(QStringLiteral("The NUV Settings DB has been initialized with default Schema values"));
        } else {
            NUV_ERROR(QStringLiteral("Failed to initialize DB with default Schema values"));
        }
    }
    if (!m_jsonInterface.exists(CJsonInterface::SystemInventoryDocument)) {
        NUV_INFO(QStringLiteral("initializing System Inventory Db"));
        m_jsonInterface.initSystemInventory();
    }
}

int CZQTOOLSApplication::recoverInitialisation()
{
    NUV_INFO(QStringLiteral("In CZQTOOLSApplication::recoverInitialisation()"));
    const CExecutorFactoryContext context(&m_metadataInterface, &m_rvxAdapter, &m_rvxInterface, true, m_isQuentar,
                                          false, false, executorServices());
    CCommandExecutorSharedPtr executor;
    // A declined command and a null executor are treated alike, so execute() is not reached
    // without an object. runAutoMode ends its pass on any result but 0.
    if (!CCommandExecutorFactory::createExecutor(context, CMD_DEPLOYFINISH, HIntentList(), executor, false) ||
        executor.isNull()) {
        return 1;
    }
    NUV_INFO(QStringLiteral("Performing recovery of initialisation"));
    return executor->execute();
}
