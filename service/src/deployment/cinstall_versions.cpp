/*
 * Handles component bundles on an ESXi host: it finds out whether a bundle would downgrade the
 * installed component, removes a component and installs a bundle. Each operation runs a console
 * command whose output goes to a log file; the query and the install read that file back and hand
 * it to the shared parser. The downgrade check works on member tables indexed by piece and slot,
 * slot 0 for the installed version and slot 1 for the offered one. Both slots must be parsed
 * before they are compared, and because tables and parser are shared, the calls must not overlap
 * on one object.
 */
#include "cinstall.h"

#include "ccommandtextmask.h"
#include "cconsolelogcommand.h"
#include "cesxclioutputparser.h"
#include "cglobal.h"
#include "cinstall_p.h"
#include "clogger.h"
#include "installcommands.h"

#include <QRegExp>

using namespace InstallCommands;
using namespace InstallDetail;

namespace {
const int kFailedInstall = 100;
const int kRebootKind = 1;

// Indexed by the piece number in parseVersion, so the order must follow the pieces and there must
// be an entry for each of the kPieces.
const char* const kUnreadablePiece[] = {
    "Major field value in version is set to -1",          "Minor field value in version is set to -1",
    "SubMinor field value in version is set to -1",       "SubSubMinor field value in version is set to -1",
    "subSubSubMinor field value in version is set to -1",
};

// Reduces the result of a string comparison, which may be any positive or negative number, to 1, 0
// or -1; isDowngrade tests for exactly 1.
int sign(int value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// The version a bundle's file name offers: after the first "_", up to the next "-",
// without the archive's ending ("comp_1.2.3.zip" offers 1.2.3).
QString offeredVersion(const QString& fileName)
{
    // "comp_1.2.3-4.zip" gives "1.2.3-4.zip" and then "1.2.3", with the ending already gone. A
    // name without "_" gives an empty version.
    QString version = fileName.section(QLatin1Char('_'), 1).section(QLatin1Char('-'), 0, 0);
    if (version.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive)) {
        version.chop(4);
    }
    return version;
}
} // namespace

bool CInstall::isDowngrade(const QString& fileName, QString& componentName)
{
    QString version;
    return isDowngrade(fileName, componentName, version);
}

// True only when the installed version is strictly newer than the offered one. Equal, missing or
// unreadable versions give false, so that the installed component is left alone.
bool CInstall::isDowngrade(const QString& fileName, QString& componentName, QString& installedVersion)
{
    QString installed = getInstalledVersion(fileName, componentName);
    if (installed.isEmpty() || componentName.isEmpty()) {
        NUV_INFO(QStringLiteral("Component %1 is not installed on the server. Skipping uninstallation.").arg(fileName));
        return false;
    }
    // The part after "-" is cut as it is for the offered version, so "1.2.3-4" is compared as
    // "1.2.3".
    installed = installed.section(QLatin1Char('-'), 0, 0);
    // Set before the comparison, so the caller gets the installed version even when the answer is
    // false.
    installedVersion = installed;
    NUV_INFO(QStringLiteral("Component installed version is %1").arg(installed));
    const QString offered = offeredVersion(fileName);
    NUV_INFO(QStringLiteral("Component %1 offers version %2").arg(fileName, offered));
    // parseVersion clears texts and numbers but only ever raises these flags; without the reset a
    // text piece of an earlier bundle would still count as text.
    for (int piece = 0; piece < kPieces; ++piece) {
        pieceIsText[piece][0] = false;
        pieceIsText[piece][1] = false;
    }
    // An unreadable piece of the installed version needs no check of its own: it is stored as -1,
    // below any readable offered number, and so does not make a downgrade.
    if (!parseVersion(installed, 0)) {
        return false;
    }
    // An offered version that cannot be read says nothing about a downgrade, and the
    // installed component must not go on a guess.
    if (!parseVersion(offered, 1) || offered.isEmpty() || slotIsUnreadable(1)) {
        NUV_WARN(QStringLiteral("The version [%1] offered by %2 cannot be read; the installed component stays")
                     .arg(offered, fileName));
        return false;
    }
    // 1 means slot 0 is greater. Installed 1.10.0 against offered 1.9.5 differs first in the
    // second piece, 10 over 9 as numbers, and is a downgrade.
    return compareVersions() == 1;
}

// Asks for the component named before the first "_", so "comp_1.2.3.zip" queries "comp". The
// parser supplies both the returned version and componentName; an empty version stands for not
// installed or not readable.
QString CInstall::getInstalledVersion(const QString& fileName, QString& componentName)
{
    const QString component = fileName.section(QLatin1Char('_'), 0, 0);
    const QString logName = withoutZip(fileName) + QStringLiteral("_componentDetails.log");
    const QString log = workFile(logName);
    CConsoleLogCommand query = CConsoleLogCommand::fromWords(QLatin1String(kInstalledComponentQuery));
    query.value(component).consoleLog(log, CConsoleLogCommand::Replace);
    NUV_INFO(QStringLiteral("Running command [%1] to validate version of the bundle file").arg(query.text()));
    // The exit status is not used; what the log holds decides.
    query.run();
    QString text;
    QString version;
    if (!CGlobal::readTextFile(text, log)) {
        NUV_INFO(QStringLiteral("Read from file [%1] failed").arg(logName));
    } else {
        version = parser->parseComponentDetails(text, componentName);
    }
    // Removed whether or not it could be read, so that no query leaves its log in the work
    // directory.
    if (!CGlobal::removeFile(log)) {
        NUV_INFO(QStringLiteral("Failed to remove  %1 file").arg(logName));
    }
    return version;
}

// Fills one slot of the piece tables. False means there is no usable first piece; an unreadable
// piece still returns true and is marked by -1, which slotIsUnreadable looks for. An empty version
// is accepted and leaves zeros.
bool CInstall::parseVersion(const QString& version, int slot)
{
    for (int piece = 0; piece < kPieces; ++piece) {
        pieceTexts[piece][slot].clear();
        pieceNumbers[piece][slot] = 0;
    }
    if (version.isEmpty()) {
        return true;
    }
    const QString word = version.section(QLatin1Char(' '), 0, 0);
    if (word.isEmpty()) {
        return false;
    }
    // Matches a digit followed by at least one letter or digit, such as "3a" but not "a3". Since
    // toInt is tried first, a run of digits gets here only when it is too large for an int, and is
    // then kept as text.
    static const QRegExp alphanumeric(QStringLiteral("^[0-9][0-9a-zA-Z]+$"));
    const QStringList parts = word.split(QLatin1Char('.'));
    for (int piece = 0; piece < kPieces; ++piece) {
        const QString part = piece < parts.size() ? parts.at(piece) : QString();
        // A missing or empty piece ends the parse and leaves the rest at 0, so "1.2" equals
        // "1.2.0"; when it is the first piece, the version is refused.
        if (part.isEmpty()) {
            return piece != 0;
        }
        bool number = false;
        const int value = part.toInt(&number, 10);
        if (number) {
            pieceNumbers[piece][slot] = value;
        } else if (alphanumeric.exactMatch(part)) {
            pieceTexts[piece][slot] = part;
            pieceIsText[piece][slot] = true;
        } else {
            // Parsing stops at the unreadable piece, and the pieces after it stay 0.
            pieceNumbers[piece][slot] = -1;
            NUV_ERROR(QString::fromLatin1(kUnreadablePiece[piece]));
            return true;
        }
    }
    return true;
}

bool CInstall::slotIsUnreadable(int slot) const
{
    for (int piece = 0; piece < kPieces; ++piece) {
        if (!pieceIsText[piece][slot] && pieceNumbers[piece][slot] == -1) {
            return true;
        }
    }
    return false;
}

// Goes from the most significant piece down, and the first difference decides; 0 means that all
// the pieces are equal.
int CInstall::compareVersions() const
{
    for (int piece = 0; piece < kPieces; ++piece) {
        int result = 0;
        if (!pieceIsText[piece][0] && !pieceIsText[piece][1]) {
            const qint32 n0 = pieceNumbers[piece][0];
            const qint32 n1 = pieceNumbers[piece][1];
            result = n0 < n1 ? -1 : (n0 > n1 ? 1 : 0);
        } else {
            result = compareVersionPieces(pieceTexts[piece][0], pieceNumbers[piece][0], pieceIsText[piece][0],
                                          pieceTexts[piece][1], pieceNumbers[piece][1], pieceIsText[piece][1]);
        }
        if (result != 0) {
            return result;
        }
    }
    return 0;
}

// Compares the leading numbers first, then the letters: "9z" is below 10, "10b" is above "10a",
// and with equal numbers a piece with letters is above a bare one, "3a" over 3.
int CInstall::compareVersionPieces(const QString& text0, int number0, bool isText0, const QString& text1, int number1,
                                   bool isText1)
{
    const auto numberOf = [](const QString& text, int number, bool isText, QString& letters) {
        if (!isText) {
            return number;
        }
        const QStringList split = splitVersionPiece(text);
        letters = split.at(1);
        bool ok = false;
        const int digits = split.at(0).toInt(&ok, 10);
        // Digits too large for an int count as -1.
        return ok ? digits : -1;
    };
    QString letters0;
    QString letters1;
    const int n0 = numberOf(text0, number0, isText0, letters0);
    const int n1 = numberOf(text1, number1, isText1, letters1);
    if (n0 != n1) {
        return n0 > n1 ? 1 : -1;
    }
    if (isText0 && isText1) {
        return sign(QString::compare(letters0, letters1, Qt::CaseSensitive));
    }
    if (isText0 != isText1) {
        return isText0 ? 1 : -1;
    }
    return 0;
}

QStringList CInstall::splitVersionPiece(const QString& text)
{
    // Takes the leading digits and the run of non-digits behind them: "12ab" gives "12" and "ab".
    // Either part may be empty.
    QRegExp piece(QStringLiteral("(\\d*)(\\D*)"));
    if (piece.indexIn(text) != 0) {
        return {QString(), QString()};
    }
    return {piece.cap(1), piece.cap(2)};
}

void CInstall::uninstallComponent(const QString& name, const QString& logPath, int esxiMajor)
{
    removeComponent(name, logPath, esxiMajor);
}

// Returns the status of the removal command, 0 for success; uninstallComponent drops it for
// callers that go on regardless.
int CInstall::removeComponent(const QString& name, const QString& logPath, int esxiMajor)
{
    QString target = name;
    if (name.endsWith(QLatin1String(kCarrierEnding), Qt::CaseInsensitive)) {
        target.remove(QLatin1String(kCarrierEnding));
        // From major version 7 on, removal works on components instead of VIBs, and the carrier's
        // component name has a prefix that its VIB name lacks.
        if (esxiMajor >= 7) {
            target.prepend(QLatin1String(kCarrierComponentPrefix));
        }
    }
    CConsoleLogCommand removal =
        CConsoleLogCommand::fromWords(QLatin1String(esxiMajor < 7 ? kVibRemoval : kComponentRemoval));
    // Appended, so that the caller's log keeps what was written before the removal.
    removal.value(target).consoleLog(logPath, CConsoleLogCommand::Append);
    NUV_INFO(QStringLiteral("Uninstalling component (%1) using command (%2)").arg(name, removal.text()));
    const int status = removal.run();
    if (status != 0) {
        NUV_ERROR(QStringLiteral("Uninstalling component (%1) failed with return code %2 ").arg(name).arg(status));
    }
    return status;
}

// Returns 0 when the output was understood and does not report a failed install, otherwise
// kNotInstalled. The result kind and word come from the parser, and consoleText is set as soon as
// the log is read, so it is there even when parsing fails.
int CInstall::deployBundleZip(const QString& location, const QString& fileName, QStringList parameters, int& kind,
                              QString& word, QString& consoleText)
{
    NUV_INFO(QStringLiteral("Deploying component %1 at location %2 with parameters %3")
                 .arg(fileName, location, CCommandTextMask::mask(parameters.join(QLatin1Char(' ')))));
    NUV_INFO(QStringLiteral("Component bundle identified is %1 at location %2").arg(fileName, location));
    const QString verbs = QLatin1String(esxiMajorVersion() < 7 ? kVibInstall : kComponentApply);
    // An empty parameter would otherwise reach the command as an argument of its own.
    parameters = nonEmpty(parameters);
    if (!parameters.isEmpty()) {
        NUV_INFO(QStringLiteral("Setting the passed parameters %1 %2")
                     .arg(verbs, CCommandTextMask::mask(parameters.join(QLatin1Char(' ')))));
    }
    const QString packagePath = absolutePath(location, fileName);
    // "comp.zip" loses "zip" and gains "log", giving "comp.log" in the work directory.
    const QString consoleLog = workFile(QString(fileName).remove(QStringLiteral("zip")) + QStringLiteral("log"));
    CConsoleLogCommand apply(QString::fromLatin1(kEsxcli));
    apply.words(verbs)
        .values(parameters)
        .words(QLatin1String(kDepotOption))
        .value(packagePath)
        .consoleLog(consoleLog, CConsoleLogCommand::Replace);
    NUV_INFO(QStringLiteral("Deploying software component (%1) using command (%2)").arg(packagePath, apply.text()));
    // The exit status is not used here; success is judged by the parsed output below.
    apply.run();

    QString text;
    if (!CGlobal::readTextFile(text, consoleLog)) {
        NUV_ERROR(QStringLiteral("Unable to read from console log file : [%1]").arg(consoleLog));
        return kNotInstalled;
    }
    consoleText = text;
    // The parser is shared with the version query and with earlier installs, so its state is
    // cleared before new output goes in.
    parser->reset();
    if (parser->parse(text, CEsxcliOutputParser::ComponentInstall) != 0 || parser->getResult(kind, word) != 0) {
        NUV_ERROR(QStringLiteral("Processing esxcli console output failed"));
        return kNotInstalled;
    }
    if (kind == kFailedInstall) {
        return kNotInstalled;
    }
    if (kind == kRebootKind) {
        // Until the host has rebooted, no carrier at the top of an archive is picked.
        gPreferOfflineBundle = false;
    }
    return 0;
}
