/*
 * Checks a detached gpg signature and accepts it only when a key on a fixed fingerprint list made
 * it. The check takes two gpg runs that share one temporary keyring: the first imports the key
 * files, the second verifies, and it knows just the keys the first one put there. The status lines
 * of the second run then go to trustedSigner, which has the last word, because gpg itself is
 * content with any key in the keyring. Fingerprints are normalised both when stored and when
 * compared, so their spelling cannot decide a match.
 */
#include "cscriptsignature.h"

#include "cglobal.h"
#include "clogger.h"
#include "nuvbuildsecrets.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

const char kGpg[] = "gpg";
// Five minutes for each gpg run; verify makes two, so its caller may wait about ten.
const int kGpgTimeoutMs = 300000;
const char kStatusPrefix[] = "[GNUPG:] ";

// Status keywords that make the whole check fail, whatever else verified: a bad, expired
// or revoked signature or key, one that could not be checked, and signed data inside the
// "signature" file (then the file itself was never verified).
const char* const kRefusals[] = {"BADSIG",    "ERRSIG",    "EXPSIG", "EXPKEYSIG",
                                 "REVKEYSIG", "PLAINTEXT", "NODATA", "FAILURE"};

// Options of every run: no prompt, no agent or key server, only the keyring made here.
QStringList baseArguments(const QString& home)
{
    return {QStringLiteral("--batch"), QStringLiteral("--no-tty"), QStringLiteral("--no-autostart"),
            QStringLiteral("--homedir"), home};
}

// True says only that gpg ran to its end; the caller must test exitCode as well. It starts at -1
// so that a run that never finished cannot look like success.
bool runGpg(const QStringList& arguments, QByteArray& status, int& exitCode)
{
    QByteArray error;
    exitCode = -1;
    if (!CGlobal::runProcessWithExitCode(QString(), QLatin1String(kGpg), arguments, status, error, exitCode,
                                         kGpgTimeoutMs)) {
        NUV_ERROR(QStringLiteral("gpg could not be run to its end"));
        return false;
    }
    if (exitCode != 0 && !error.isEmpty()) {
        NUV_ERROR(QStringLiteral("gpg: %1").arg(QString::fromUtf8(error).simplified()));
    }
    return true;
}

} // namespace

CScriptSignature::CScriptSignature() : CScriptSignature(buildFingerprints()) {}

CScriptSignature::CScriptSignature(const QStringList& trustedFingerprints)
{
    for (const QString& fingerprint : trustedFingerprints) {
        const QString plain = normalised(fingerprint);
        // An empty entry would make the list look filled to verify and could match an empty status
        // field in trustedSigner.
        if (!plain.isEmpty()) {
            m_trusted.append(plain);
        }
    }
}

QStringList CScriptSignature::buildFingerprints()
{
    QStringList fingerprints = QString::fromLatin1(nuvbuildsecrets::kConfigureSigningKeys).split(QLatin1Char(' '));
    // Splitting at single blanks leaves empty strings: "A  B" gives "A", "" and "B", and an empty
    // setting gives one.
    fingerprints.removeAll(QString());
    return fingerprints;
}

QString CScriptSignature::normalised(const QString& fingerprint)
{
    // Works on a copy, since remove changes its string in place: "ab12 cd34" becomes "AB12CD34".
    return QString(fingerprint).remove(QLatin1Char(' ')).toUpper();
}

QStringList CScriptSignature::publicKeyFiles(const QString& directory)
{
    QStringList files;
    const QDir dir(directory);
    // A directory that does not exist gives an empty list here, which verify reports as NoKeys.
    for (const QFileInfo& entry :
         dir.entryInfoList({QStringLiteral("*.pub")}, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name)) {
        // The filter ignores case on some systems; the name must end in ".pub" itself.
        if (entry.fileName().endsWith(QLatin1String(".pub"))) {
            files.append(entry.absoluteFilePath());
        }
    }
    return files;
}

// Expects trustedFingerprints in normalised form, as only the candidates from gpg are normalised
// here. A single refusal keyword anywhere ends the search with an empty answer, even after a good
// signature was seen.
QString CScriptSignature::trustedSigner(const QByteArray& status, const QStringList& trustedFingerprints)
{
    bool good = false;
    QString signer;
    for (const QByteArray& rawLine : status.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (!line.startsWith(QLatin1String(kStatusPrefix))) {
            continue;
        }
        // sizeof counts the closing zero byte: the prefix has 9 characters, sizeof gives 10, and
        // mid(9) starts at the keyword.
        const QStringList fields = line.mid(int(sizeof(kStatusPrefix)) - 1).split(QLatin1Char(' '));
        const QString& keyword = fields.first();
        for (const char* refusal : kRefusals) {
            if (keyword == QLatin1String(refusal)) {
                return QString();
            }
        }
        if (keyword == QLatin1String("GOODSIG")) {
            good = true;
        } else if (keyword == QLatin1String("VALIDSIG") && fields.size() >= 2) {
            // The signing key, and the primary key it belongs to (last field).
            for (const QString& candidate : {fields.at(1), fields.last()}) {
                if (trustedFingerprints.contains(normalised(candidate))) {
                    // The primary key is tried second, so it is the one reported when both are
                    // trusted.
                    signer = normalised(candidate);
                }
            }
        }
    }
    return good ? signer : QString();
}

CScriptSignature::Result CScriptSignature::verify(const QString& keyDirectory, const QString& signatureFile,
                                                  const QString& file) const
{
    const QStringList keys = publicKeyFiles(keyDirectory);
    if (keys.isEmpty()) {
        NUV_ERROR(QStringLiteral("No public key file (*.pub) in %1").arg(keyDirectory));
        return Result::NoKeys;
    }
    if (m_trusted.isEmpty()) {
        NUV_ERROR(QStringLiteral("This build trusts no signing key: no configuration script can run"));
        return Result::NotVerified;
    }
    // Beside the file, so that it lies in a directory only the program reaches.
    QTemporaryDir home(QFileInfo(file).absolutePath() + QStringLiteral("/.gnupg-XXXXXX"));
    // The keyring directory is deleted when home goes out of scope, which covers each return
    // below.
    if (!home.isValid()) {
        NUV_ERROR(QStringLiteral("Unable to create a keyring directory beside %1").arg(file));
        return Result::ImportFailed;
    }
    QByteArray status;
    int exitCode = -1;
    QStringList arguments = baseArguments(home.path());
    arguments << QStringLiteral("--import") << QStringLiteral("--") << keys;
    if (!runGpg(arguments, status, exitCode) || exitCode != 0) {
        return Result::ImportFailed;
    }
    arguments = baseArguments(home.path());
    // Descriptor 1 sends the status lines to standard output, where runGpg collects them. With the
    // time option, a clock that runs behind the key's or signature's date gives a warning instead
    // of a failure.
    arguments << QStringLiteral("--status-fd") << QStringLiteral("1") << QStringLiteral("--ignore-time-conflict")
              << QStringLiteral("--verify") << QStringLiteral("--") << signatureFile << file;
    if (!runGpg(arguments, status, exitCode) || exitCode != 0) {
        return Result::NotVerified;
    }
    const QString signer = trustedSigner(status, m_trusted);
    if (signer.isEmpty()) {
        NUV_ERROR(QStringLiteral("The signature %1 is not by a key this build trusts").arg(signatureFile));
        return Result::NotVerified;
    }
    NUV_INFO(QStringLiteral("The signature %1 is by the trusted key %2").arg(signatureFile, signer));
    return Result::Verified;
}
