/*
 * Turns the settings held behind the metadata interface into a text file of key lines and value
 * lines, and in some runs also writes the system inventory as JSON into the staging directory.
 * execute settles the file name, builds the whole text in memory with the state block ahead of the
 * settings block, and only then opens the target. Each entry passes through appendEntry, which
 * collects refused keys in m_leftOut; that list is emptied before the blocks are built and
 * reported after the write. The inventory export comes last and its outcome is logged, not
 * returned.
 */
#include "cexportconfigcommandexecutor.h"

#include "catomicfile.h"
#include "cglobal.h"
#include "chintentjson.h"
#include "cnuvmetadatainterface.h"
#include "cstagingpathrule.h"
#include "czqtoolssysteminventoryns.h"
#include "namespacename.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Width of both summary columns. Padding never cuts, so a longer value just widens its row;
// "SaveLogs" with its 8 characters gets 42 dots.
const int kSummaryField = 50;

QString trueOrFalse(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// A value line the reader would take for a comment or for a key line.
bool readsAsSomethingElse(const QString& value)
{
    // Blanks around the value are ignored for the test, so "  # note" counts as a comment just as
    // "# note" does.
    const QString line = value.trimmed();
    // A key line needs both its ends: "[<MODE>]" is refused, while "[<MODE>] x" passes as a value.
    return line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1String("//")) ||
           (line.startsWith(QLatin1String("[<")) && line.endsWith(QLatin1String(">]")));
}

// One entry: its key line and its value line. A line break inside a value would make the
// reader take its rest for a second value, so it becomes a blank; a value that still reads
// as something else is left out (its key noted for the user) rather than make the whole
// file unimportable.
bool appendEntry(QString& file, const QString& key, QString value, QStringList& leftOut)
{
    // Has to run before the test below, because the test must see the line as it will be written:
    // "\n#x" becomes " #x" and is refused. Each character is replaced on its own, so "a\r\nb" ends
    // up with two blanks. The value is a copy; the caller's text keeps its line breaks.
    value.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (readsAsSomethingElse(value)) {
        leftOut << key;
        // The answer lets callers skip the summary row, so the summary lists only what the file
        // really holds.
        return false;
    }
    // Both arguments go in with one call, so a "%1" or "%2" inside a value stays as it is; two
    // chained calls would substitute into the text already inserted. An empty value still gets its
    // own, blank, line.
    file += QStringLiteral("[<%1>]\n%2\n").arg(key, value);
    return true;
}

// Opens the file an administrator named where it is, as a text editor would: through a
// link, truncated, keeping the mode it has; a new one gets what the umask leaves, as any
// text file does (the export holds no secret: the baseline address's login is masked).
int openNamedFile(const QByteArray& name)
{
    // The mode counts only when the file is created. The close-on-exec flag keeps the descriptor
    // out of programs started meanwhile.
    return ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

// Repeats until all bytes are out, since one write may take only a part: of 10000 bytes a first
// write of 4096 leaves done at 4096 and 5904 bytes for the next round. On failure errno holds the
// reason for the caller.
bool writeAll(int fd, const QByteArray& bytes)
{
    for (qint64 done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        // A write that takes nothing sets no errno. Without a code of its own here, an old EINTR
        // could keep the loop going for good, or the caller would report an unrelated reason.
        if (n == 0) {
            errno = EIO;
        }
        if (n <= 0 && errno != EINTR) {
            return false;
        }
        // After an interrupted write n is -1; adding 0 instead repeats the same piece.
        done += n > 0 ? n : 0;
    }
    return true;
}

bool writeNamedFile(const QString& path, const QByteArray& bytes, QString& error)
{
    const int fd = openNamedFile(QFile::encodeName(path));
    bool ok = fd >= 0 && writeAll(fd, bytes);
    // Saved at once, because the close below may overwrite errno. The value means something only
    // when ok is false.
    int reason = errno;
    // The close's own answer counts: a write the system kept back may fail only there.
    if (fd >= 0 && ::close(fd) != 0 && ok) {
        // Reached only while the write itself had succeeded, so an earlier error keeps its reason.
        // The descriptor is closed in either case, since the close stands before the test of ok in
        // the condition.
        ok = false;
        reason = errno;
    }
    if (!ok) {
        error = QStringLiteral("Unable to write the configuration file %1: %2")
                    .arg(path, QString::fromLocal8Bit(std::strerror(reason)));
    }
    return ok;
}

// The program's own backups are replaced whole, so that a crash never leaves half of one.
bool writeBackupFile(const QString& path, const QByteArray& bytes, QString& error)
{
    std::string reason;
    // A state file of the program's own: its mode is fixed, never the umask's, and
    // owner-only like the vault it mostly lies in.
    if (CAtomicFile::write(QFile::encodeName(path).toStdString(), bytes.toStdString(), 0600, reason)) {
        return true;
    }
    error = QString::fromStdString(reason);
    return false;
}

// The summary goes to the terminal and the log: a value shows its control bytes as codes,
// while the file's value line keeps them.
void appendRow(QString& summary, const QString& label, const QString& value)
{
    summary += QStringLiteral("%1:  %2\n")
                   .arg(label.leftJustified(kSummaryField, QLatin1Char('.')),
                        CGlobal::printableText(value).leftJustified(kSummaryField, QLatin1Char(' ')));
}

bool member(const HSharedPtr& object, const char* name)
{
    // A missing member and one set to false both answer false. The call stands left of the "&&",
    // so found is already filled when it is read.
    bool found = false;
    return object->getBool(QLatin1String(name), found) && found;
}

// The version part as a number, 0 when it is missing or no number.
int versionPart(const QStringList& parts, int index)
{
    // Cuts a suffix after a dash before converting: "5-beta" gives 5, "beta" gives 0.
    return index < parts.size() ? parts.at(index).section(QLatin1Char('-'), 0, 0).toInt() : 0;
}

} // namespace

CExportConfigCommandExecutor::CExportConfigCommandExecutor(bool serviceFlag, bool quietFlag, bool firstExportFlag,
                                                           CNUVMetadataInterface* metadataInterface,
                                                           const HIntentList& parameters, bool secondExportFlag)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_firstExportFlag(firstExportFlag),
      m_parameters(parameters), m_secondExportFlag(secondExportFlag)
{
}

CExportConfigCommandExecutor::~CExportConfigCommandExecutor() = default;

bool CExportConfigCommandExecutor::isCommandAllowed()
{
    return true;
}

QString CExportConfigCommandExecutor::defaultFileName()
{
    // The clock is read once, so the date and the time in the name belong to the same moment even
    // around midnight. The name resolves to seconds: two exports within one second get the same
    // name.
    const QDateTime now = QDateTime::currentDateTime();
    return gProgramDirectory.absolutePath() + QStringLiteral("/NuvarroToolsConfiguration_") +
           now.toString(QStringLiteral("dd-MM-yyyy")) + QLatin1Char('_') + now.toString(QStringLiteral("HH-mm-ss")) +
           QStringLiteral(".dat");
}

QString CExportConfigCommandExecutor::exportedInventoryPath(const QString& stagingDirectory)
{
    // The empty answer is a signal both users rely on: the export tests for it, and for the import
    // no file exists under an empty path.
    if (stagingDirectory.isEmpty()) {
        return QString();
    }
    return QDir(CStagingPathRule::hostPath(stagingDirectory))
        .filePath(QStringLiteral("ExportedSystemInventoryData.json"));
}

int CExportConfigCommandExecutor::execute()
{
    // The interface must be checked here, since the block builders and the inventory export
    // dereference it without a test of their own.
    if (!isCommandAllowed() || !hasFacade(QStringLiteral("the configuration file"))) {
        return 1;
    }
    QString fileName;
    if (!m_parameters.isEmpty()) {
        bool found = false;
        const HSharedPtr& first = m_parameters.first();
        // Any other name in the first object is ignored and leads to the default file name, as
        // does a FILENAME with an empty value.
        if (first->getString(QStringLiteral("parameter_name"), found) == QLatin1String("FILENAME")) {
            fileName = first->getString(QStringLiteral("parameter_value"), found);
        }
    }
    if (fileName.isEmpty()) {
        fileName = defaultFileName();
    }
    // The second flag forces the block. Otherwise a running self-update brings it in, unless the
    // first flag marks a settings backup: with IsSelfUpdate true and only the first flag set there
    // is no block, with both flags set there is one.
    const bool stateBlock =
        m_secondExportFlag ||
        (m_metadataInterface->getBool(NamespaceName::ZQNUV, QStringLiteral("IsSelfUpdate")) && !m_firstExportFlag);
    QString file;
    // A second run of the same object would otherwise report the keys of the run before.
    m_leftOut.clear();
    if (stateBlock) {
        appendStateBlock(file);
    }
    QString summary = QStringLiteral("Exporting configuration setting to %1\n").arg(fileName);
    appendSettingsBlock(file, summary);

    int result = 0;
    QString error;
    const QByteArray bytes = file.toUtf8();
    // The first flag also picks the writer: atomic replacement for a backup, writing in place for
    // a named file.
    if (!(m_firstExportFlag ? writeBackupFile(fileName, bytes, error) : writeNamedFile(fileName, bytes, error))) {
        NUV_ERROR(error);
        reportLeftOut();
        output(QStringLiteral("Failed to export: Unable to create %1 file").arg(fileName), true, true, OK_ERROR,
               AK_NONE);
        result = 1;
    } else {
        output(summary, false, true, OK_INFO, AK_NONE);
        reportLeftOut();
        output(QStringLiteral("Exported to %1 successfully").arg(fileName), true, true, OK_INFO, AK_NONE);
    }
    // Runs even when the configuration file could not be written, and a failure here leaves the
    // result as it is; callers learn of it from the log alone.
    if (stateBlock) {
        NUV_INFO(QStringLiteral("Exporting system inventory content"));
        if (exportSystemInventory() == 0) {
            NUV_INFO(QStringLiteral("Successfully exported system inventory content"));
        } else {
            NUV_ERROR(QStringLiteral("Failed to export system inventory content"));
        }
    }
    return result;
}

void CExportConfigCommandExecutor::reportLeftOut()
{
    // Names the key and not its value, which stays out of the output.
    for (const QString& key : m_leftOut) {
        output(QStringLiteral("The %1 entry is left out of the configuration file: its value reads as a comment or a "
                              "key line")
                   .arg(key),
               true, true, OK_ERROR, AK_NONE);
    }
}

void CExportConfigCommandExecutor::appendStateBlock(QString& file)
{
    CNUVMetadataInterface& md = *m_metadataInterface;
    const auto program = [&md](const char* name) { return md.getString(NamespaceName::ZQNUV, QLatin1String(name)); };
    const auto settings = [&md](const char* name) {
        return md.getString(NamespaceName::Settings, QLatin1String(name));
    };
    QString uri = settings("UriBaseline");
    // Masks the local copy before it becomes an entry; the stored setting keeps its login.
    CGlobal::maskUriCredentials(uri);

    // State entries get no summary row, so the answer is dropped; a refused key still lands in
    // m_leftOut.
    const auto add = [&](const char* key, const QString& value) {
        (void)appendEntry(file, QLatin1String(key), value, m_leftOut);
    };
    add("ISSELFUPDATE", trueOrFalse(md.getBool(NamespaceName::ZQNUV, QStringLiteral("IsSelfUpdate"))));
    add("NUVCOMPNAME", program("NUVCompName"));
    add("SELFUPDATESTATUS", program("SelfUpdateStatus"));
    add("OPERATIONREQUESTOR", program("OperationRequestor"));
    add("ZQXUPPID", QString::number(md.getInt(NamespaceName::ZQNUV, QStringLiteral("ZQXUPPID"))));
    add("REQUESTSTATUS", settings("RequestStatus"));
    add("BASELINEVERSION", settings("UriBaselineVersion"));
    add("BASELINEURI", uri);
    add("INSTALLSTAGEOCCURREDMODE", settings("InstallOrStageOccurredViaMode"));
    add("VERIFY", program("Verify"));

    // Older services do not know the sub-operation key; their import would refuse the file.
    const QStringList version = program("ServiceVersion").split(QLatin1Char('.'));
    const int major = versionPart(version, 0);
    const int minor = versionPart(version, 1);
    NUV_INFO(QStringLiteral("major = %1 minor=%2 submajor=%3 ").arg(major).arg(minor).arg(versionPart(version, 2)));
    // Lets through 2.6 and later: 2.5 fails on the minor part, 2.6 and 3.0 pass, 1.9 fails on the
    // major part. A missing or unreadable version counts as 0.0 and leaves the key out.
    if (major > 1 && (major != 2 || minor > 5)) {
        add("UPDATESUBOPERATIONALLOWED", settings("UpdateSubOperationAllowed"));
    }
    add("DirectDeploy", trueOrFalse(md.getBool(NamespaceName::Settings, QStringLiteral("DirectDeploy"))));
}

void CExportConfigCommandExecutor::appendSettingsBlock(QString& file, QString& summary)
{
    CNUVMetadataInterface& md = *m_metadataInterface;
    const auto flag = [&md](const char* name) {
        return trueOrFalse(md.getBool(NamespaceName::Settings, QLatin1String(name)));
    };
    // Ties the two outputs together: a row is added only after the file took the entry. The row
    // gets the untouched value, line breaks included, which appendRow shows as codes.
    const auto entry = [&](const char* key, const char* label, const QString& value) {
        if (appendEntry(file, QLatin1String(key), value, m_leftOut)) {
            appendRow(summary, QLatin1String(label), value);
        }
    };
    // Options that cannot be read give an empty text, and the entry is still written with a blank
    // value line. The reboot options differ: when unreadable they add no entry at all.
    const QString forceOptions = exportInstallationOptions();
    if (appendEntry(file, QStringLiteral("FORCE"), forceOptions, m_leftOut)) {
        appendRow(summary, QStringLiteral("ForceOptions"), exportInstallationOptions());
    }
    exportRebootOptions(file, summary);
    // A substring test, so "2.3.5-7" matches as well as "2.3.5". For such versions neither the
    // file nor the summary names the staging directory.
    if (!md.getString(NamespaceName::ZQNUV, QStringLiteral("ServiceVersion"))
             .contains(QLatin1String("2.3.5"), Qt::CaseInsensitive)) {
        entry("STAGINGDIRECTORY", "StagingDirectory",
              md.getString(NamespaceName::ZQNUV, QStringLiteral("StagingDirectory")));
    }
    entry("SAVELOGS", "SaveLogs", flag("SaveLogs"));
    entry("TPMBYPASSFLAG", "TpmByPassFlag", flag("TpmByPassFlag"));
    // The interval, the mode and the staging directory are read from the ZQNUV namespace, the
    // other direct entries from Settings; the flag helper above reads Settings only.
    entry("POLLINGINTERVALINMINUTES", "PollingIntervalInMinutes",
          QString::number(md.getInt(NamespaceName::ZQNUV, QStringLiteral("PollingIntervalInMinutes"))));
    entry("IGNOREWARNINGS", "IgnoreWarnings", flag("IgnoreWarnings"));
    const QString components = exportOptionalComponents();
    if (appendEntry(file, QStringLiteral("OPTIONALCOMPONENTS"), components, m_leftOut)) {
        appendRow(summary, QStringLiteral("OptionalComponents"), exportOptionalComponents());
    }
    entry("MODE", "Mode", md.getString(NamespaceName::ZQNUV, QStringLiteral("Mode")));
    entry("STAGERETRYCOUNT", "StageRetryCount",
          QString::number(md.getInt(NamespaceName::Settings, QStringLiteral("StageRetryCount"))));
    entry("ENABLEOMBRIXQUEUEDUPDATES", "EnableOmbrixQueuedUpdates", flag("EnableOmbrixQueuedUpdates"));
    entry("REBOOTALLOWED", "RebootAllowed", flag("RebootAllowed"));
}

QString CExportConfigCommandExecutor::exportInstallationOptions()
{
    const HSharedPtr options =
        m_metadataInterface->getHIntent(NamespaceName::Settings, QStringLiteral("InstallationOptions"));
    if (options.isNull()) {
        NUV_ERROR(QStringLiteral("Unable to read InstallationOptions"));
        return QString();
    }
    QStringList set;
    // Each pair holds the member's name in the stored object and the word written to the file. The
    // table fixes the order: Downgrade and SoftwareOnly set give "DOWNGRADE,SOFTWARE", whatever
    // order the object has.
    for (const auto& option :
         {std::make_pair("Rewrite", "REWRITE"), std::make_pair("Downgrade", "DOWNGRADE"),
          std::make_pair("FirmwareOnly", "FIRMWARE"), std::make_pair("SoftwareOnly", "SOFTWARE")}) {
        if (member(options, option.first)) {
            set << QLatin1String(option.second);
        }
    }
    return set.isEmpty() ? QStringLiteral("None") : set.join(QLatin1Char(','));
}

QString CExportConfigCommandExecutor::exportOptionalComponents()
{
    const HSharedPtr components =
        m_metadataInterface->getHIntent(NamespaceName::Settings, QStringLiteral("OptionalComponents"));
    if (components.isNull()) {
        NUV_ERROR(QStringLiteral("Unable to read OptionalComponents"));
        return QString();
    }
    QStringList set;
    // Here the member name is also the word in the file: WRM and WBEM set give "WRM,WBEM", none
    // set gives "None".
    for (const char* name : {"WRM", "SNMP", "WBEM"}) {
        if (member(components, name)) {
            set << QLatin1String(name);
        }
    }
    return set.isEmpty() ? QStringLiteral("None") : set.join(QLatin1Char(','));
}

void CExportConfigCommandExecutor::exportRebootOptions(QString& file, QString& summary)
{
    const HSharedPtr options =
        m_metadataInterface->getHIntent(NamespaceName::Settings, QStringLiteral("RebootOptions"));
    if (options.isNull()) {
        NUV_ERROR(QStringLiteral("Unable to read RebootOptions"));
        return;
    }
    bool found = false;
    // Each row holds the file key, the summary label and the value. The delay's value stays empty
    // at first because it depends on whether the read below finds it.
    QString entries[][3] = {
        {QStringLiteral("ACTION"), QStringLiteral("RebootAction"), options->getString(QStringLiteral("Action"), found)},
        {QStringLiteral("REBOOTMESSAGE"), QStringLiteral("RebootMessage"),
         options->getString(QStringLiteral("RebootMessage"), found)},
        {QStringLiteral("REBOOTDELAY"), QStringLiteral("RebootDelay"), QString()},
    };
    // A delay the object does not hold reads as no number at all, never as a stray one.
    const int delay = options->getInt(QStringLiteral("DelaySeconds"), found);
    entries[2][2] = QString::number(found ? delay : 0);
    for (const auto& entry : entries) {
        if (appendEntry(file, entry[0], entry[2], m_leftOut)) {
            appendRow(summary, entry[1], entry[2]);
        }
    }
}

int CExportConfigCommandExecutor::exportSystemInventory()
{
    CZQToolsSystemInventoryNS inventory;
    (void)m_metadataInterface->getSystemInventory(inventory);
    // These members are dropped from the local copy before it becomes JSON. The import removes
    // both again, together with two more, so files that still hold them can be read as well.
    for (const QString& name : {QStringLiteral("Type"), QStringLiteral("@odata.type")}) {
        if (inventory.hasMember(name)) {
            (void)inventory.removeMember(name);
        }
    }
    const QString json = CHIntentJson::toJson(inventory);
    const QString directory = m_metadataInterface->getString(NamespaceName::ZQNUV, QStringLiteral("StagingDirectory"));
    const QString path = exportedInventoryPath(directory);
    // Looks at the parent of the target file: the directory has to exist already, as nothing here
    // creates it. The message shows the setting's text, which may differ from the translated path
    // that was tested.
    if (path.isEmpty() || !QFileInfo(QFileInfo(path).path()).isDir()) {
        NUV_ERROR(
            QStringLiteral("Staging Directory %1 does not exists; system inventory export failed").arg(directory));
        return 1;
    }
    std::string error;
    // Replaced as a whole and readable by the owner only, so the import never meets a half-written
    // inventory.
    if (!CAtomicFile::write(QFile::encodeName(path).toStdString(), json.toUtf8().toStdString(), 0600, error)) {
        NUV_ERROR(QStringLiteral("Could not write to %1; system inventory export failed").arg(path));
        return 1;
    }
    return 0;
}
