// The configure command: its parameters and state check, and the staging run that
// brings the floppy image's keys and signatures into the signature folder.
#include "cconfigurecommandexecutor.h"

#include "cglobal.h"
#include "cisomounter.h"
#include "crootpath.h"
#include "crvxadapter.h"
#include "crvxinterface.h"
#include "namespacename.h"

#include <QDir>

const char* const CConfigureCommandExecutor::kBiosType = "BIOS";
const char* const CConfigureCommandExecutor::kStorageType = "STORAGE";
// With ".sig" appended, these two names give the files a mount point must hold to be taken as the
// floppy: biosActuatorZIP.sig and localStorageActuatorZIP.sig.
const char* const CConfigureCommandExecutor::kBiosScript = "biosActuatorZIP";
const char* const CConfigureCommandExecutor::kStorageScript = "localStorageActuatorZIP";
const char* const CConfigureCommandExecutor::kSignatureFolder = "/opt/nuv/signature_files/";
const char* const CConfigureCommandExecutor::kFloppyMediaType = "Floppy";

namespace {

// The signatures on the floppy, which also tell its mount point from other USB keys.
QStringList requiredSignatures()
{
    return {QString::fromLatin1(CConfigureCommandExecutor::kBiosScript) + QStringLiteral(".sig"),
            QString::fromLatin1(CConfigureCommandExecutor::kStorageScript) + QStringLiteral(".sig")};
}

// For log lines only. The masking works in place, so it is done on a copy and the mount still gets
// the address with its credentials.
QString shownUri(const QString& uri)
{
    QString masked = uri;
    CGlobal::maskUriCredentials(masked);
    return masked;
}

// Passes a null object on as null, so that lookups can be nested without a test at each level; the
// caller tests just the final pointer.
HSharedPtr child(const HSharedPtr& object, const char* name)
{
    bool found = false;
    return object.isNull() ? HSharedPtr() : object->getObject(QString::fromLatin1(name), found);
}

} // namespace

CConfigureCommandExecutor::CConfigureCommandExecutor(bool serviceFlag, bool quietFlag, const HIntentList& parameters,
                                                     CNUVMetadataInterface* metadataInterface,
                                                     CRVXInterface* rvxInterface, CRVXAdapter* rvxAdapter,
                                                     bool offlineFlag, bool serverSettingsFlag)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_parameters(parameters),
      m_rvxInterface(rvxInterface), m_rvxAdapter(rvxAdapter), m_offlineFlag(offlineFlag),
      m_serverSettingsFlag(serverSettingsFlag)
{
}

CConfigureCommandExecutor::~CConfigureCommandExecutor() = default;

// Does more than check: it also derives the three flags from the parameters, and execute chooses
// its path by them. The flags are only ever raised, so a second call keeps what the first one
// found.
bool CConfigureCommandExecutor::isCommandAllowed()
{
    if (!m_offlineFlag) {
        output(QStringLiteral("Configure Command, Mode is recognised as Online. Will not continue"), false, true,
               OK_INFO, AK_NONE);
        return false;
    }
    for (const HSharedPtr& parameter : m_parameters) {
        if (parameter.isNull()) {
            continue;
        }
        bool found = false;
        const QString value = parameter->getString(QStringLiteral("parameter_value"), found);
        const QString name = parameter->getString(QStringLiteral("parameter_name"), found);
        // The two targets are looked for in the parameter's value, but staging in its name.
        // Matching is by substring in any case, so one value such as "bios,localstorage" raises
        // both target flags.
        m_localStorageFlag = m_localStorageFlag || value.contains(QLatin1String("LOCALSTORAGE"), Qt::CaseInsensitive);
        m_biosFlag = m_biosFlag || value.contains(QLatin1String("BIOS"), Qt::CaseInsensitive);
        m_stageFlag = m_stageFlag || name.contains(QLatin1String("STAGE"), Qt::CaseInsensitive);
    }
    if (m_localStorageFlag || m_biosFlag || m_stageFlag) {
        return true;
    }
    NUV_INFO(QStringLiteral("None of the flags are set. Configure operation will not do anything."));
    return false;
}

int CConfigureCommandExecutor::execute()
{
    // Has to come before the choice below, since m_stageFlag is set from the parameters in there.
    if (!isCommandAllowed()) {
        return 1;
    }
    // The one null test for both objects; the staging helpers use them without testing again.
    if (m_rvxInterface == nullptr || m_rvxAdapter == nullptr) {
        NUV_ERROR(QStringLiteral("The configure command was built without the controller objects"));
        return 1;
    }
    // Staging takes precedence: when a target flag is raised too, this run still only stages.
    return m_stageFlag ? runStaging() : runConfiguration();
}

QString CConfigureCommandExecutor::taskPage() const
{
    return m_serverSettingsFlag ? QString(NamespaceName::TQTaskSettings) : QString(NamespaceName::TaskSettings);
}

// Returns the task entries of the page that taskPage names, which is the appliance's when
// m_serverSettingsFlag is set and the program's otherwise.
HIntentList CConfigureCommandExecutor::readTasks()
{
    QString etag;
    // The program's page is read on first use; the appliance's only by a refresh.
    if (m_serverSettingsFlag) {
        (void)m_rvxInterface->refresh(false, true, false, false, etag);
    }
    return m_rvxInterface->getHIntentList(taskPage(), QStringLiteral("TaskSettings"), etag);
}

// Looks for a floppy that is already mounted and mounts one only when none has the signatures. An
// empty path is the sign of failure throughout: each branch that cannot supply a floppy leaves it
// empty, and one test further down ends the run with 1.
int CConfigureCommandExecutor::runStaging()
{
    QString path;
    // Remembers whether this run did the mounting. A floppy that was found already mounted is used
    // and then left as it was.
    bool mountedHere = false;
    const bool usbPresent = CIsoMounter::getUsbMountPoints(path, requiredSignatures());
    if (path.isEmpty()) {
        bool mayMount = true;
        // A USB mount exists but lacks the signatures. It may be an outdated floppy image or an
        // unrelated USB key, and the virtual media state tells which: only inserted virtual media
        // is dismounted, a plain key is left alone.
        if (usbPresent) {
            NUV_INFO(QStringLiteral("Required files are not available at mounted location."));
            QString etag;
            if (!m_rvxAdapter->isVirtualMediaInserted(QLatin1String(kFloppyMediaType), etag)) {
                NUV_INFO(QStringLiteral("Ombrix Virtual Media USB/Floppy is not mounted, dismount not required."));
            } else {
                NUV_INFO(QStringLiteral("NUV will dismount the existing image."));
                if (dismountFloppy() == 0) {
                    // Leaves some time between the dismount and the mount that follows.
                    CGlobal::sleepMilliseconds(kDismountPauseMs);
                    NUV_INFO(QStringLiteral("Floppy dismounted successfully"));
                } else {
                    NUV_ERROR(QStringLiteral("Dismounting the existing path failed. Cannot continue with configure."));
                    // The old image still occupies the virtual floppy, so no mount is tried and
                    // the path stays empty.
                    mayMount = false;
                }
            }
        }
        if (mayMount) {
            NUV_INFO(QStringLiteral("NUV will mount the correct image available in TaskSettings."));
            path = mountAndLocateFloppy();
            mountedHere = !path.isEmpty();
        }
    }
    if (path.isEmpty()) {
        NUV_ERROR(
            QStringLiteral("Staging for configuration operation failed. The discovered floppy path is incorrect"));
        return 1;
    }
    NUV_INFO(QStringLiteral("Floppy location = %1").arg(path));
    const QString folder = CRootPath::path(kSignatureFolder);
    // Succeeds as well when the folder already exists.
    if (!QDir().mkpath(folder)) {
        NUV_ERROR(QStringLiteral("The creation of the signature folder failed. Cannot continue with configure."));
        return 1;
    }
    int result = 0;
    if (copySignatureFiles(path)) {
        NUV_INFO(QStringLiteral("The contents of the floppy image have been copied from %1 to /opt/nuv/signature_files")
                     .arg(path));
    } else {
        NUV_ERROR(QStringLiteral("The copy of signature files from [%1] failed. Signature verification will fail "
                                 "during configure.")
                      .arg(path));
        result = 1;
    }
    // Runs after a failed copy too, so that the image does not stay mounted. A failed dismount
    // makes the result 1 even when the files were copied.
    if (mountedHere) {
        if (dismountFloppy() == 0) {
            NUV_INFO(QStringLiteral("Floppy dismounted successfully"));
        } else {
            NUV_INFO(QStringLiteral("Dismounting the Floppy failed."));
            result = 1;
        }
    }
    return result;
}

// Takes the first non-empty SourceUri under Properties and BaselineSettings, in the order of the
// tasks; later ones are not looked at. Entries without these settings are passed over. The result
// carries the address unmasked, so log it only through shownUri.
QString CConfigureCommandExecutor::getFloppyUri()
{
    for (const HSharedPtr& item : readTasks()) {
        const HSharedPtr settings = child(child(item, "Properties"), "BaselineSettings");
        if (settings.isNull()) {
            continue;
        }
        bool found = false;
        const QString uri = settings->getString(QStringLiteral("SourceUri"), found);
        if (!uri.isEmpty()) {
            NUV_INFO(QStringLiteral("Floppy URI found = [%1]").arg(shownUri(uri)));
            return uri;
        }
    }
    NUV_ERROR(QStringLiteral("Floppy URI not found in TaskSettings."));
    return QString();
}

// Returns 0 once a mount succeeds, and 1 for a missing or unsuitable address or when every attempt
// has failed.
int CConfigureCommandExecutor::mountFloppy()
{
    const QString uri = getFloppyUri();
    if (uri.isEmpty()) {
        return 1;
    }
    const bool web = uri.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
                     uri.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
    // The address must be a web address that ends in ".img", in any case. One with a query after
    // the name, as in "floppy.img?x=1", does not qualify. No attempt is made for an unsuitable
    // address, as repeating it could not help.
    if (!web || !uri.endsWith(QLatin1String(".img"), Qt::CaseInsensitive)) {
        return 1;
    }
    CIsoMounter mounter(m_rvxAdapter);
    for (int attempt = 1; attempt <= kMountAttempts; ++attempt) {
        NUV_INFO(QStringLiteral("Floppy URI [%1] mount attempt %2 retry count %3\n")
                     .arg(shownUri(uri))
                     .arg(attempt)
                     .arg(kMountAttempts));
        QStringList mountPoints;
        const int mounted = mounter.mountIso(uri, mountPoints, QLatin1String(kFloppyMediaType));
        if (mounted == 0) {
            NUV_INFO(QStringLiteral("Successfully mounted the floppy drive."));
            return 0;
        }
        // A busy virtual media is only logged by name; it is retried with the same pause as any
        // other failure.
        if (mounted == 29) {
            NUV_INFO(QStringLiteral("Ombrix Virtual Media is busy."));
        }
        // The last attempt is not followed by a pause: three attempts would mean two pauses.
        if (attempt < kMountAttempts) {
            NUV_INFO(QStringLiteral("Mount attempt failed sleeping for %1 seconds before retry %2 out of total %3 "
                                    "retries.")
                         .arg(kMountRetryPauseMs / 1000)
                         .arg(attempt + 1)
                         .arg(kMountAttempts));
            CGlobal::sleepMilliseconds(kMountRetryPauseMs);
        }
    }
    return 1;
}

// A successful mount does not tell where the image appeared, so the mount points are searched
// again for the signatures. The path comes back empty both when the mount failed and when no mount
// point holds them.
QString CConfigureCommandExecutor::mountAndLocateFloppy()
{
    QString path;
    if (mountFloppy() == 0) {
        (void)CIsoMounter::getUsbMountPoints(path, requiredSignatures());
    }
    return path;
}

// Returns 0 on success. It acts on the controller's floppy media as a whole, so callers first make
// sure that the media is inserted or was mounted by this run.
int CConfigureCommandExecutor::dismountFloppy()
{
    CIsoMounter mounter(m_rvxAdapter);
    return mounter.dismountIso(QLatin1String(kFloppyMediaType));
}

// Replaces the contents of the signature folder with those of the mount point. Call it only with a
// located floppy, since the old signatures are gone before the copy begins.
bool CConfigureCommandExecutor::copySignatureFiles(const QString& mountPoint)
{
    NUV_INFO(QStringLiteral("The Floppy image has been successfully mounted on [%1]").arg(mountPoint));
    // The constant ends in a slash, which absolutePath removes.
    const QString folder = QDir(CRootPath::path(kSignatureFolder)).absolutePath();
    // Nothing of an earlier staging run may stay beside the new files.
    (void)CGlobal::recreateDirectory(folder);
    // This result alone decides the outcome; that of recreating the folder is ignored.
    return CGlobal::copyDirectoryWithRetry(mountPoint, folder, QStringList(), false, true, false, QStringList(), 0);
}
