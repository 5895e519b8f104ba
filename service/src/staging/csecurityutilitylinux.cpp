/*
 * Decides whether staged files may be used by running sha512sum and rpm and reading what they
 * print, and looks after the keys this needs. Checksum lists and keys come from the trust
 * directory, not from the staged image. An RPM passes with a held signature whose key is both
 * installed and recorded in the imported-key list; the rest must pass the checksum list that
 * verifyComponents placed beforehand. The update manager is checked against a list of its own
 * version. verifyComponents and verifyXupFiles set m_stagingdirectory, which their helpers read.
 */
#include "csecurityutilitylinux.h"

#include "cglobal.h"
#include "ckeyarchive.h"
#include "clogger.h"
#include "crootpath.h"
#include "crpmchecksigreport.h"
#include "cverifiercommand.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

namespace {

const char kSha512sum[] = "sha512sum";
const char kRpm[] = "rpm";
// Serves two checks: the self-extracting packages, and the RPMs that could not be verified through
// their signature.
const char kUnsignedComponentsList[] = "wpkUnsignedComponents.sha512";
const char kKeyArchive[] = "ZQX-GPG-Public-Keys.tar.gz";
const char kImportedKeyList[] = ".GPGimportkeys";
const char kInstallationDirectory[] = "/opt/nuv/";
const char kGatherer[] = "gatherlogs.sh";
// The update manager's program under either naming, as the stage runs it.
const char* const kXupPrograms[] = {"x64/xup_bin_x64", "x64/zqxup_bin_x64"};
// Looked for only to log that they are ignored; no check reads them.
const char* const kXupHashFiles[] = {"xup_aggr_linux64.hash", "xup_linux64.hash"};

QString text(const char* latin1)
{
    return QString::fromLatin1(latin1);
}

// A name, path, version or tool output of the staged image as a log line may show it.
QString shown(const QString& outside)
{
    return CGlobal::printableText(outside);
}

QStringList keyQuery()
{
    return {QStringLiteral("-q"), QStringLiteral("gpg-pubkey")};
}

// The command as text for log lines; nothing is run.
QString keyQueryText()
{
    return CVerifierCommand(text(kRpm), keyQuery()).text();
}

// The files of a directory (links to files included, hidden ones too, so that nothing
// escapes a check) whose names match the filter in any letter case, in directory order.
QStringList filesIn(const QString& directory, const QString& filter, QDir::Filters extra = QDir::Filters())
{
    return QDir(directory).entryList({filter}, QDir::Files | QDir::Hidden | extra, QDir::Unsorted);
}

// A name with a line break or another control character cannot be read back from a
// tool's line-based output, so it never counts as verified.
bool hasControlCharacter(const QString& name)
{
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            return true;
        }
    }
    return false;
}

// Runs an rpm query; false, logged, when it did not run to its end.
bool finished(CVerifierCommand& command)
{
    switch (command.run()) {
    // Finished says nothing about the exit status. Callers that depend on it ask exitCode
    // themselves.
    case CVerifierCommand::Finished:
        return true;
    case CVerifierCommand::NotStarted:
        NUV_ERROR(QStringLiteral("Process start failed with command : %1").arg(shown(command.text())));
        return false;
    case CVerifierCommand::TimedOut:
        NUV_ERROR(QStringLiteral("RPM query [%1] timed out").arg(shown(command.text())));
        return false;
    case CVerifierCommand::Killed:
        break;
    }
    NUV_ERROR(QStringLiteral("RPM query [%1] was ended by a signal").arg(shown(command.text())));
    return false;
}

// The "Signature" line of a package query. The fields come before the description,
// which is the package's own text and could hold a line of the same form.
QString signatureLine(const QByteArray& queryOutput)
{
    for (const QString& line : QString::fromUtf8(queryOutput).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Description"))) {
            break;
        }
        if (line.startsWith(QLatin1String("Signature"), Qt::CaseInsensitive)) {
            return line;
        }
    }
    // A null string when there is no such line; hasKnownKey's pattern cannot match it.
    return QString();
}

// The names a checksum check reported as "<name>: OK" (OK in any letter case).
QSet<QString> namesChecked(const QByteArray& checkOutput)
{
    QSet<QString> names;
    for (const QString& line : QString::fromUtf8(checkOutput).split(QLatin1Char('\n'))) {
        // The last ": " separates name and result, so a name that contains one stays whole: "a: b:
        // OK" reports "a: b".
        const int colon = line.lastIndexOf(QLatin1String(": "));
        if (colon > 0 && line.mid(colon + 2).compare(QLatin1String("OK"), Qt::CaseInsensitive) == 0) {
            names.insert(line.left(colon));
        }
    }
    return names;
}

// The key id of a key file: its name without ".pub" (exactly that case), in lower case.
QString keyIdOf(QString keyFile)
{
    // "89ABCDEF.pub" gives "89abcdef". A file "89ABCDEF.PUB" is found by the directory filter, yet
    // keeps its ending here and therefore matches no installed key.
    return keyFile.remove(QStringLiteral(".pub")).toLower();
}

} // namespace

CSecurityUtilityLinux::CSecurityUtilityLinux()
    : CSecurityUtilityLinux(CStagingSettings::read(), CStagingSettings::trustDirectory())
{
}

CSecurityUtilityLinux::CSecurityUtilityLinux(const CStagingSettings& settings, const QString& trustDirectory)
    : m_settings(settings), m_trustDirectory(trustDirectory)
{
}

CSecurityUtilityLinux::~CSecurityUtilityLinux() = default;

QString CSecurityUtilityLinux::importedKeyListPath()
{
    // Reader and writer of the list both take the path from here, so they cannot drift apart.
    return CRootPath::path(text(kInstallationDirectory)) + text(kImportedKeyList);
}

bool CSecurityUtilityLinux::placeTrustedFile(const QString& name, const QString& directory) const
{
    const QString target = directory + QLatin1Char('/') + name;
    // Removed before anything else, even when there is no trust directory: a file of this name
    // that came with the staged image must not stand in for the installation's own if the copy
    // fails.
    CGlobal::removeFile(target);
    // The trust directory is the installation's own: a link there is the packager's.
    return !m_trustDirectory.isEmpty() && CGlobal::copyFileWithRetry(m_trustDirectory + QLatin1Char('/') + name, target,
                                                                     false, CFileCopy::Links::Follow);
}

// ---- Components ----

int CSecurityUtilityLinux::verifyComponents(const QString& stagingDirectory)
{
    const QStringList packages = filesIn(stagingDirectory, QStringLiteral("*.vqexe"));
    m_stagingdirectory = stagingDirectory;
    // A failed copy is only logged. Checks that need the list then fail by themselves, while an
    // image whose RPMs all verify by signature does not depend on it.
    if (!placeTrustedFile(text(kUnsignedComponentsList), m_stagingdirectory)) {
        NUV_ERROR(QStringLiteral("The SHA512 file=[%1] could not be copied to the stagingDirectory=[%2]. Verification "
                                 "will fail.")
                      .arg(text(kUnsignedComponentsList), m_stagingdirectory));
    }
    // Without self-extracting packages the checksum run is skipped here; the list may still be
    // needed for RPMs later.
    if (!packages.isEmpty() && verifyComponentChecksums(packages) == 1) {
        NUV_ERROR(QStringLiteral("SHA512SUM verification of VQEXEs has failed."));
        return 1;
    }
    NUV_INFO(QStringLiteral("SHA512SUM verification of VQEXEs has succeeded. Proceeding to RPM verification."));
    if (verifyRpmPackages() == 1) {
        NUV_ERROR(QStringLiteral("Checksig verification of RPMs has failed."));
        return 1;
    }
    NUV_INFO(QStringLiteral("Checksig verification of RPMs has succeeded."));
    return 0;
}

// Passes when each of the given packages has an OK line. The list is read from the staging
// directory, which is also the working directory, so its relative names refer to staged files.
int CSecurityUtilityLinux::verifyComponentChecksums(const QStringList& packages)
{
    CVerifierCommand check(text(kSha512sum),
                           {QStringLiteral("-c"), QStringLiteral("--"), text(kUnsignedComponentsList)},
                           m_stagingdirectory);
    // The exit status is left out of the decision: sha512sum also fails for listed files that are
    // absent from this image. Only the lines about the given packages matter.
    if (check.run() != CVerifierCommand::Finished) {
        NUV_ERROR(QStringLiteral("RPM verification failed to run. Staging will not proceed."));
        return 1;
    }
    // Every name the check reported, with whether one of its lines said OK.
    QHash<QString, bool> reported;
    for (const QString& line : QString::fromUtf8(check.output()).split(QLatin1Char('\n'))) {
        const int colon = line.lastIndexOf(QLatin1String(": "));
        if (colon > 0) {
            // A name seen for the first time is created with false. "setup.vqexe: FAILED" thus
            // leaves an entry that is reported but not verified, which is different from a name
            // that never appeared.
            bool& ok = reported[line.left(colon)];
            ok = ok || line.mid(colon + 2).compare(QLatin1String("OK"), Qt::CaseInsensitive) == 0;
        }
    }
    QStringList remaining = packages;
    // The index moves on only when an entry stays. After a removal the next one slides into the
    // same position: from [a, b], removing a leaves b at 0.
    for (int i = 0; i < remaining.size();) {
        const QString name = remaining.at(i);
        const auto found = reported.constFind(name);
        if (found == reported.constEnd()) {
            NUV_ERROR(QStringLiteral("The component [%1] was not found in the RPM checksig command output.")
                          .arg(shown(name)));
            ++i;
        } else if (found.value()) {
            NUV_INFO(QStringLiteral("The verification of the component=[%1] succeeded. It has been removed from "
                                    "componentList.")
                         .arg(shown(name)));
            remaining.removeAll(name);
        } else {
            // Reported without OK: the package stays in the list and is named in the final
            // message.
            ++i;
        }
    }
    if (remaining.isEmpty()) {
        NUV_INFO(QStringLiteral("The verification of the entire component list has succeeded."));
        return 0;
    }
    NUV_ERROR(QStringLiteral("The verification failed. The components not verified are=[%1].")
                  .arg(shown(remaining.join(QStringLiteral("##")))));
    return 1;
}

// ---- RPM packages ----

int CSecurityUtilityLinux::verifyRpmPackages()
{
    QStringList packages = filesIn(m_stagingdirectory, QStringLiteral("*.rpm"));
    QDir base(m_stagingdirectory);
    QString keys = QStringLiteral("keys");
    // A failure to create the directory goes unmentioned, since nothing later in this method uses
    // it.
    if (CGlobal::makePath(base, keys)) {
        NUV_INFO(QStringLiteral("The Keys path is created. Public Keys will be stored at [%1]")
                     .arg(m_stagingdirectory + QStringLiteral("/keys")));
    }
    // The signer checks share one listing of the installed keys: the known-key check's,
    // unless it imported keys.
    m_haveKeyListing = false;
    bool knownKeyPresent = false;
    // A failed import does not end the check: keys installed earlier may still verify a package,
    // and the checksum list remains as the second way.
    if (importKnownKeys(knownKeyPresent) == 1) {
        NUV_ERROR(QStringLiteral("The import of the public keys has failed."));
    } else {
        NUV_INFO(QStringLiteral("The import of the public keys is successful."));
    }
    // Comes after the import, so the known keys are installed even when no RPM was staged.
    if (packages.isEmpty()) {
        return 0;
    }
    // Full paths, because the report finds its blocks by exactly the text given to rpm. A name
    // left out here stays in packages and so cannot pass through rpm.
    QStringList paths;
    for (const QString& name : packages) {
        if (hasControlCharacter(name)) {
            NUV_ERROR(
                QStringLiteral("The component [%1] has a name that a signature check cannot report").arg(shown(name)));
        } else {
            paths << m_stagingdirectory + QLatin1Char('/') + name;
        }
    }
    // One run covers all packages. Its exit status is not consulted, because a single bad package
    // would spoil it for the others; the report gives a verdict for each path.
    CVerifierCommand checksig(
        text(kRpm), QStringList{QStringLiteral("--checksig"), QStringLiteral("-v"), QStringLiteral("--")} + paths,
        m_stagingdirectory);
    // The empty test comes first so that rpm is not started without a package. A failed run leaves
    // packages as it is, and the checksum check below decides.
    if (paths.isEmpty() || checksig.run() != CVerifierCommand::Finished) {
        NUV_ERROR(QStringLiteral("RPM Checksig verification failed to run. Staging will not proceed."));
    } else {
        const CRpmChecksigReport report(QString::fromUtf8(checksig.output()), paths);
        for (const QString& path : paths) {
            if (!report.passed(path)) {
                continue;
            }
            const QString name = CGlobal::lastPathComponent(path);
            NUV_INFO(QStringLiteral("Checksig verification of %1 has been completed successfully. Proceeding to Signer "
                                    "verification.")
                         .arg(shown(name)));
            // For an unsigned package the digests can hold while the list of signers is empty.
            // verifyRpmSigner then answers 1 and the package goes on to the checksum check.
            if (verifyRpmSigner(name, report.signerKeyIds(path)) == 0) {
                packages.removeAll(name);
            } else {
                NUV_WARN(QStringLiteral("Signer could not be verified for %1").arg(shown(name)));
            }
        }
    }
    if (packages.isEmpty()) {
        return 0;
    }
    NUV_INFO(QStringLiteral("%1 components could not be verified through signature; verifying them using checksum")
                 .arg(packages.size()));
    return verifyComponentChecksums(packages);
}

// The listing is written only on success; on false it keeps its former content.
bool CSecurityUtilityLinux::queryInstalledKeys(QString& listing)
{
    CVerifierCommand query(text(kRpm), keyQuery());
    NUV_DEBUG(QStringLiteral("command : [%1]").arg(query.text()));
    if (!finished(query)) {
        return false;
    }
    // No key at all is exit status 1 with a notice, which is an empty listing too.
    listing = QString::fromUtf8(query.output());
    NUV_DEBUG(QStringLiteral("command : [%1] output : [%2]").arg(query.text(), listing.simplified()));
    return true;
}

bool CSecurityUtilityLinux::installedKeysOfThisCheck(QString& listing)
{
    // Only a successful query is kept. After a failure the flag stays false and the next package
    // asks rpm again; the listing handed out then must not be used.
    if (!m_haveKeyListing) {
        m_haveKeyListing = queryInstalledKeys(m_keyListing);
    }
    listing = m_keyListing;
    return m_haveKeyListing;
}

// Finds the key packages whose name carries exactly this short id: "89ABCDEF" matches
// "gpg-pubkey-89abcdef-5e6f7a8b". Several packages can share one id, which is why callers look at
// the size of the result.
QStringList CSecurityUtilityLinux::installedKeyPackages(const QString& listing, const QString& shortKeyId)
{
    // The id can come from a file name, so it is escaped before it becomes part of the pattern.
    // The anchors keep a longer word that merely contains such a name from matching.
    const QRegularExpression exact(
        QStringLiteral("^gpg-pubkey-%1-[0-9a-f]{8}$").arg(QRegularExpression::escape(shortKeyId.toLower())));
    QStringList packages;
    // Splitting at blanks also takes rpm's notice about missing packages apart, but none of its
    // words fits the pattern.
    for (const QString& word : listing.simplified().split(QLatin1Char(' '))) {
        if (exact.match(word).hasMatch() && !packages.contains(word)) {
            packages << word;
        }
    }
    return packages;
}

// One accepted signer is enough. The key must be installed in rpm's store and its full package
// name must be in the imported-key list; being installed alone does not make it a trusted signer.
int CSecurityUtilityLinux::verifyRpmSigner(const QString& packageName, const QStringList& signerKeyIds)
{
    if (signerKeyIds.isEmpty()) {
        return 1;
    }
    QString listing;
    if (!installedKeysOfThisCheck(listing)) {
        NUV_ERROR(QStringLiteral("RPM Signer verification failed to run. Staging will not proceed."));
        return 1;
    }
    for (const QString& keyId : signerKeyIds) {
        const QStringList installed = installedKeyPackages(listing, keyId);
        if (installed.isEmpty()) {
            NUV_ERROR(QStringLiteral("The command [%1] did not run correctly. The signer verification for component "
                                     "[%2] might fail.")
                          .arg(keyQueryText(), shown(packageName)));
            // A signer whose key is not installed is skipped, as another signature of the same
            // package may still qualify.
            continue;
        }
        const QStringList recorded = readImportedKeyList();
        // Empty only when the file could not be read, since splitting an empty text still gives
        // one empty entry. Another signer would meet the same failure, so the method ends here.
        if (recorded.isEmpty()) {
            NUV_ERROR(QStringLiteral("GPG key imported list was empty. Verification failed for [%1]")
                          .arg(shown(packageName)));
            return 1;
        }
        // Two installed keys sharing the short id leave the signer open: neither counts.
        if (installed.size() == 1 && recorded.contains(installed.first())) {
            NUV_INFO(QStringLiteral("Signer information for the component=[%1] verified.").arg(shown(packageName)));
            return 0;
        }
    }
    NUV_ERROR(QStringLiteral("Signer information for the component=[%1] not available in the list of verified ZQX "
                             "public keys. Verification failed.")
                  .arg(shown(packageName)));
    return 1;
}

// Reading can also write: known key packages that the file lacks are added to the answer and
// appended to the file. If the file cannot be read, they are not added either and the answer is
// empty.
QStringList CSecurityUtilityLinux::readImportedKeyList()
{
    QString content;
    if (!CGlobal::readTextFile(content, importedKeyListPath())) {
        NUV_INFO(QStringLiteral("Reading Contents from GPG file:%1 failed").arg(text(kImportedKeyList)));
        return QStringList();
    }
    // Each entry ends with a semicolon, so "a;b;" gives "a", "b" and an empty last entry. That one
    // does no harm, because the callers look up full package names.
    QStringList list = content.split(QLatin1Char(';'));
    for (const QString& package : m_settings.knownSigningKeyPackages) {
        if (!list.contains(package)) {
            list << package;
            // The answer is not needed: the package counts for this check even if it could not be
            // written, and the next read tries again.
            appendImportedKey(package);
        }
    }
    return list;
}

// Writes the whole file anew with the entry at its end: "a;" and "b" become "a;b;". A missing file
// starts a new list. Repeated entries are not filtered, which makes no difference to the lookups.
bool CSecurityUtilityLinux::appendImportedKey(const QString& keyPackage)
{
    const QString path = importedKeyListPath();
    QString content;
    // A list that exists but cannot be read is never written over.
    if (QFileInfo::exists(path) && !CGlobal::readTextFile(content, path)) {
        return false;
    }
    return CGlobal::writeTextFile(content + keyPackage + QLatin1Char(';'), path);
}

// Accepts any key that rpm itself verified with; unlike verifyRpmSigner it does not consult the
// imported-key list.
int CSecurityUtilityLinux::verifyRpmSignature(const QString& packagePath)
{
    CVerifierCommand check(text(kRpm),
                           {QStringLiteral("--checksig"), QStringLiteral("-v"), QStringLiteral("--"), packagePath});
    NUV_DEBUG(QStringLiteral("command : [%1]").arg(check.text()));
    if (!finished(check)) {
        return 1;
    }
    NUV_DEBUG(QStringLiteral("rpm query output : [%1]").arg(check.simplifiedOutput()));
    // A package without a signature passes rpm's digests alone; that is no signature check.
    const CRpmChecksigReport report(QString::fromUtf8(check.output()), {packagePath});
    // The signers are empty unless all checks of the package held, so this one test covers a
    // failed check, a missing signature and a path that rpm did not report.
    if (!report.signerKeyIds(packagePath).isEmpty()) {
        return 0;
    }
    NUV_ERROR(QStringLiteral("RPM Checksig verification failed for rpm : [%1] with output [%2]")
                  .arg(shown(packagePath), shown(check.simplifiedOutput())));
    return 1;
}

// Rests on the key id printed in the package's "Signature" line. Whether that signature holds is
// the question verifyRpmSignature answers.
int CSecurityUtilityLinux::hasKnownKey(const QString& packagePath)
{
    NUV_DEBUG(QStringLiteral("Checking the component for known key"));
    CVerifierCommand query(text(kRpm), {QStringLiteral("-qpi"), QStringLiteral("--"), packagePath});
    NUV_DEBUG(QStringLiteral("command : [%1]").arg(query.text()));
    if (!finished(query)) {
        return 1;
    }
    QStringList ids;
    // The pattern below is case-sensitive, so the configured ids are brought to lower case to
    // match an id printed that way.
    for (const QString& id : m_settings.knownSigningKeyIds) {
        ids << id.toLower();
    }
    // Without known ids no key is known (an empty alternative would match every key).
    const QRegularExpression known(QStringLiteral("Key ID [a-zA-Z0-9]{8}(%1)").arg(ids.join(QLatin1Char('|'))));
    if (!ids.isEmpty() && known.match(signatureLine(query.output())).hasMatch()) {
        return 0;
    }
    NUV_ERROR(QStringLiteral("RPM %1 key is unknown, rpm query output is [%2]")
                  .arg(shown(packagePath), shown(query.simplifiedOutput())));
    return 1;
}

// ---- Update manager ----

int CSecurityUtilityLinux::verifyXupFiles(const QString& stagingDirectory)
{
    // Only informs; the presence of these files has no effect on the result.
    for (const char* hashFile : kXupHashFiles) {
        if (QFileInfo::exists(stagingDirectory + QLatin1Char('/') + text(hashFile))) {
            NUV_INFO(QStringLiteral("The update manager's file [%1] is not used: the checksum list of its version "
                                    "decides")
                         .arg(text(hashFile)));
        }
    }
    const QStringList buildFiles =
        QDir(stagingDirectory).entryList({QStringLiteral("*xup*_b*.txt")}, QDir::Files, QDir::Unsorted);
    // Set before the versions are read, because the helpers from here on take the directory from
    // the member.
    m_stagingdirectory = stagingDirectory;
    const QStringList versions = getXupVersionsFromBuildFiles(buildFiles);
    if (versions.isEmpty()) {
        NUV_ERROR(QStringLiteral("The ZQXUP version cannot be determined at stagingDirectory=[%1]. Staging will fail.")
                      .arg(stagingDirectory));
        return 1;
    }
    return verifyXupVersions(versions);
}

// "zqxup1234_b7.txt" is cut at the first underscore to "zqxup1234" and split at "xup", which
// leaves version "1234". The split is case-sensitive although the file filter is not, so
// "XUP1234_b7.txt" gives no version. "xup_b7.txt" gives an empty one, which verifyXupVersion
// refuses.
QStringList CSecurityUtilityLinux::getXupVersionsFromBuildFiles(const QStringList& buildFiles) const
{
    QStringList versions;
    for (const QString& name : buildFiles) {
        if (!name.contains(QLatin1Char('_'))) {
            NUV_ERROR(QStringLiteral("The ZQXUP build filename is not correctly formatted at stagingDirectory=[%1]. "
                                     "Staging will fail.")
                          .arg(m_stagingdirectory));
            continue;
        }
        const QStringList pieces = name.section(QLatin1Char('_'), 0, 0).split(QStringLiteral("xup"));
        // Fewer than two pieces means that "xup" does not occur before the first underscore; such
        // a file adds no version and is passed over without a message.
        if (pieces.size() >= 2) {
            versions << pieces.at(1);
        }
    }
    return versions;
}

// With several build files the first version that verifies decides, and later ones are not tried.
// Each failed version has already logged its reason.
int CSecurityUtilityLinux::verifyXupVersions(const QStringList& versions)
{
    for (const QString& version : versions) {
        if (verifyXupVersion(version) == 0) {
            NUV_INFO(
                QStringLiteral("The verification of XUP Files for version=[%1] has succeeded.").arg(shown(version)));
            return 0;
        }
    }
    return 1;
}

// A successful sha512sum run speaks only for the files its list names. This finds the ones the
// program runs that the list left out; an empty answer means all are covered.
QStringList CSecurityUtilityLinux::filesNotCovered(const QByteArray& checkOutput) const
{
    QSet<QString> checked;
    for (const QString& name : namesChecked(checkOutput)) {
        // Lists may write "./gatherlogs.sh"; cleaning the path makes it equal to the plain name
        // compared below.
        checked.insert(QDir::cleanPath(name));
    }
    QStringList missing;
    // Demanded whether or not the file exists, unlike the programs below, which are looked for
    // first.
    if (!checked.contains(text(kGatherer))) {
        missing << text(kGatherer);
    }
    QStringList programs;
    for (const char* program : kXupPrograms) {
        if (QFileInfo::exists(m_stagingdirectory + QLatin1Char('/') + text(program))) {
            programs << text(program);
        }
    }
    // With neither program in place there is nothing to run, so both names are reported as one
    // missing item and the version fails.
    if (programs.isEmpty()) {
        missing << QStringLiteral("%1 or %2").arg(text(kXupPrograms[0]), text(kXupPrograms[1]));
    }
    // When both programs are present, both have to be covered, as either could be the one that is
    // run.
    for (const QString& program : programs) {
        if (!checked.contains(program)) {
            missing << program;
        }
    }
    return missing;
}

int CSecurityUtilityLinux::verifyXupVersion(const QString& version)
{
    // Without this test an empty version would ask for a list named "xup.sha512".
    if (version.isEmpty()) {
        NUV_ERROR(QStringLiteral("The version string is empty. verification will fail."));
        return 1;
    }
    const QString list = QStringLiteral("xup%1.sha512").arg(version);
    // Not final by itself: placeTrustedFile removes the old target before it copies, and the test
    // for the file below turns a missing list into the failure.
    if (!placeTrustedFile(list, m_stagingdirectory)) {
        NUV_ERROR(QStringLiteral("The SHA512 file=[%1] could not be copied").arg(shown(list)));
    }
    const QString listPath = m_stagingdirectory + QLatin1Char('/') + list;
    if (!QFileInfo(listPath).isFile()) {
        NUV_ERROR(QStringLiteral("The SHA512 file=[%1] could not be located in stagingDirectory=[%2]. verification "
                                 "will fail.")
                      .arg(shown(list), shown(listPath)));
        return 1;
    }
    CVerifierCommand check(text(kSha512sum), {QStringLiteral("-c"), QStringLiteral("--"), list}, m_stagingdirectory);
    if (check.run() != CVerifierCommand::Finished) {
        NUV_ERROR(QStringLiteral("Reading of the SHA512SUM command output failed. verification failed for XUP version "
                                 "=[%1].")
                      .arg(shown(version)));
        return 1;
    }
    // Here the exit status does count, in contrast to verifyComponentChecksums: each file the list
    // names has to be present and match.
    if (check.exitCode() != 0) {
        NUV_ERROR(QStringLiteral("The SHA512 verification of version=[%1] has failed. XUP not verified.")
                      .arg(shown(version)));
        NUV_ERROR(QStringLiteral("The Output of the XUP verification command is [%1].")
                      .arg(shown(QString::fromUtf8(check.output() + '\n' + check.error()).trimmed())));
        return 1;
    }
    // Comes after the exit status, because only then do the reported names stand for files that
    // matched.
    const QStringList missing = filesNotCovered(check.output());
    if (!missing.isEmpty()) {
        NUV_ERROR(QStringLiteral("The SHA512 file=[%1] does not cover [%2], which the program runs. XUP not verified.")
                      .arg(shown(list), missing.join(QStringLiteral(", "))));
        return 1;
    }
    NUV_INFO(QStringLiteral("The SHA512 verification of version=[%1] has succeeded. Running verified XUP.")
                 .arg(shown(version)));
    return 0;
}

// ---- Signing keys ----

int CSecurityUtilityLinux::importKnownKeys(bool& knownKeyPresent)
{
    NUV_DEBUG(QStringLiteral("Import the known keys"));
    QString listing;
    // On this return knownKeyPresent is not touched, so the caller has to give it a value
    // beforehand, as verifyRpmPackages does.
    if (!queryInstalledKeys(listing)) {
        return 1;
    }
    knownKeyPresent = false;
    QStringList needed;
    for (const QString& id : m_settings.knownSigningKeyIds) {
        if (installedKeyPackages(listing, id).isEmpty()) {
            // The key files are looked up under the id in capitals: for "89abcdef" the name is
            // "89ABCDEF.pub".
            needed << id.toUpper() + QStringLiteral(".pub");
        } else {
            knownKeyPresent = true;
        }
    }
    // Nothing is about to change in the key store, so the listing just read can serve the signer
    // checks. With no known ids configured this is also the way out: success, with knownKeyPresent
    // false.
    if (needed.isEmpty()) {
        NUV_INFO(QStringLiteral("All needed Keys are installed on the system, import not required."));
        m_keyListing = listing;
        m_haveKeyListing = true;
        return 0;
    }
    // The import below changes the key store; a kept listing would hide the new keys from
    // verifyRpmSigner.
    m_haveKeyListing = false;
    NUV_INFO(QStringLiteral("Keys [%1] are not installed on the system, will be imported.")
                 .arg(needed.join(QStringLiteral(", "))));
    const QString temporary = gTempDir.absolutePath();
    QStringList copies;
    for (const QString& name : needed) {
        const QString source = m_trustDirectory + QLatin1Char('/') + name;
        const QString copy = temporary + QLatin1Char('/') + name;
        if (m_trustDirectory.isEmpty() || !CGlobal::copyFileWithRetry(source, copy, true, CFileCopy::Links::Follow)) {
            NUV_ERROR(QStringLiteral("Unable to copy source file [%1] to destnation [%2]").arg(source, copy));
            // All or nothing: after the first failed copy the counts differ, and the import is not
            // started for the rest.
            break;
        }
        copies << copy;
        NUV_DEBUG(QStringLiteral("Copied source file [%1] to destnation [%2]").arg(source, copy));
    }
    const int answer = copies.size() == needed.size() ? importKeyCopies(copies, knownKeyPresent) : 1;
    // Runs for each outcome, so the copies made before a failure or a refused import are removed
    // from the temporary directory too.
    for (const QString& copy : copies) {
        CGlobal::removeFile(copy);
    }
    return answer;
}

// Imports all copies in one rpm run. On success knownKeyPresent stays as it was, because it tells
// about keys installed earlier, not about the ones just added.
int CSecurityUtilityLinux::importKeyCopies(const QStringList& copies, bool& knownKeyPresent)
{
    CVerifierCommand import(text(kRpm), QStringList{QStringLiteral("--import"), QStringLiteral("--")} + copies);
    NUV_DEBUG(QStringLiteral("command : [%1]").arg(import.text()));
    if (!finished(import)) {
        return 1;
    }
    if (import.exitCode() == 0) {
        return 0;
    }
    NUV_ERROR(QStringLiteral("command : [%1] failed with output : [%2]")
                  .arg(shown(import.text()), shown(import.simplifiedOutput())));
    QString listing;
    if (!knownKeyPresent) {
        NUV_INFO(QStringLiteral("command : [%1]").arg(keyQueryText()));
    }
    // rpm may have installed some of the keys before it failed, so the store is asked again unless
    // a known key was there already. This can only raise knownKeyPresent; the answer remains a
    // failure.
    if (!knownKeyPresent && queryInstalledKeys(listing)) {
        NUV_INFO(QStringLiteral("command : [%1] output : [%2]").arg(keyQueryText(), listing.simplified()));
        for (const QString& id : m_settings.knownSigningKeyIds) {
            if (!installedKeyPackages(listing, id).isEmpty()) {
                knownKeyPresent = true;
                NUV_INFO(QStringLiteral("known_key_present : [%1]").arg(1));
            }
        }
    }
    return 1;
}

int CSecurityUtilityLinux::importPublicKeys(const QString& directory, bool keysInDirectory)
{
    // With keysInDirectory the trust directory plays no part and the keys found in place are used.
    // Otherwise a collection that cannot be placed ends the import.
    if (!keysInDirectory && !placeTrustedFile(text(kKeyArchive), directory)) {
        NUV_ERROR(
            QStringLiteral("The TAR file=[%1] could not be copied to the stagingDirectory=[%2]. Verification will "
                           "fail.")
                .arg(m_trustDirectory + QLatin1Char('/') + text(kKeyArchive), directory));
        return 1;
    }
    return importKeysFromDirectory(directory);
}

// Unpacks the archives, leaves out keys that are installed and recorded, then imports and records
// the others one at a time. The kept key listing is not reset here; verifyRpmPackages does that
// when it starts.
int CSecurityUtilityLinux::importKeysFromDirectory(const QString& directory)
{
    // CKeyArchive expects an absolute path, and tar and rpm are run with this directory as their
    // working directory.
    const QString where = QDir(directory).absolutePath();
    // Only regular files: a link could lead rpm or tar to a file outside the directory.
    const QStringList archives = filesIn(where, QStringLiteral("*.gz"), QDir::NoSymLinks);
    if (archives.isEmpty()) {
        NUV_INFO(QStringLiteral("No collection of public keys found. Trying to update all individual keys available "
                                "in the location."));
    }
    // A refused archive is logged and passed over; the remaining archives and the loose key files
    // can still supply keys.
    for (const QString& archive : archives) {
        QString reason;
        if (CKeyArchive(where + QLatin1Char('/') + archive).extractInto(where, reason)) {
            NUV_INFO(QStringLiteral("Successfully unzipped the %1 file").arg(shown(archive)));
        } else {
            NUV_ERROR(
                QStringLiteral("Failed to open the TAR file to access the public keys. Verification of components "
                               "might fail.\nThe archive [%1] was refused: %2")
                    .arg(shown(archive), shown(reason)));
        }
    }
    // Listed after the unpacking so that extracted keys are included. Subdirectories are not
    // searched: a key that an archive places in one is not imported.
    QStringList keyFiles = filesIn(where, QStringLiteral("*.pub"), QDir::NoSymLinks);
    if (keyFiles.isEmpty()) {
        NUV_WARN(QStringLiteral("No Keys to import. Verification of components might have a problem."));
        // No key file at all is a failure, whereas key files that are all known already end in
        // success further down.
        return 1;
    }
    const QStringList recorded = readImportedKeyList();
    QString listing;
    // If the record is unreadable or the query fails, no file is filtered out and each key is
    // imported again.
    if (!recorded.isEmpty() && queryInstalledKeys(listing)) {
        for (int i = 0; i < keyFiles.size();) {
            // The file name has to be the key's short id. A file named otherwise finds no
            // installed package and stays in the list.
            const QStringList installed = installedKeyPackages(listing, keyIdOf(keyFiles.at(i)));
            if (installed.isEmpty()) {
                NUV_ERROR(QStringLiteral("The command [%1] did not run correctly.").arg(keyQueryText()));
            }
            // Both conditions are needed. A key that is installed but not recorded is kept for
            // another import, since that is what gets it into the record that verifyRpmSigner
            // consults.
            if (installed.size() == 1 && recorded.contains(installed.first())) {
                NUV_INFO(QStringLiteral("Removed the key=[%1] from the list").arg(shown(keyFiles.at(i))));
                keyFiles.removeAt(i);
            } else {
                ++i;
            }
        }
    }
    if (keyFiles.isEmpty()) {
        NUV_WARN(QStringLiteral("Found no new keys to import from the input set of public keys"));
        return 0;
    }
    // Becomes 0 with the first key that rpm accepts, and later failures do not take it back.
    int answer = 1;
    for (const QString& keyFile : keyFiles) {
        // A run for each file confines a bad key to itself, unlike the joint import of the known
        // keys.
        CVerifierCommand import(
            text(kRpm), {QStringLiteral("--import"), QStringLiteral("--"), where + QLatin1Char('/') + keyFile}, where);
        if (import.run() != CVerifierCommand::Finished || import.exitCode() != 0) {
            NUV_WARN(QStringLiteral("Failed to import the public key=[%1]. Verification of components might have a "
                                    "problem.")
                         .arg(shown(keyFile)));
            continue;
        }
        NUV_INFO(QStringLiteral("Import of public key=[%1] has succeeded. Can proceed onto RPM verification using "
                                "updated public keys.")
                     .arg(shown(keyFile)));
        answer = 0;
        // Asked after each import because the last part of the package name is known only once rpm
        // has created the package.
        if (!queryInstalledKeys(listing)) {
            NUV_ERROR(QStringLiteral("RPM Signer verification failed to run. Staging will not proceed."));
            // The key is installed but not recorded, and the answer stays 0. verifyRpmSigner will
            // not accept it until it is in the list.
            continue;
        }
        const QStringList installed = installedKeyPackages(listing, keyIdOf(keyFile));
        // None means that the file name is not the key's id; two or more leave open which package
        // came from this file. In both cases nothing is recorded.
        if (installed.size() != 1) {
            NUV_ERROR(QStringLiteral("The command [%1] did not run correctly.").arg(keyQueryText()));
            continue;
        }
        if (appendImportedKey(installed.first())) {
            NUV_INFO(QStringLiteral("Successfully written key=[%1] into GPG key file").arg(installed.first()));
        } else {
            NUV_WARN(QStringLiteral("Failed to write the key=[%1] into GPG key file").arg(installed.first()));
        }
    }
    return answer;
}
