/*
 * Unpacks a tar of keys with the external tool, but only after each member has passed a check.
 * extractInto lists the archive twice, once for the type letters and once for the bare names,
 * pairs the two by position and puts each name to refusal before the extraction runs. Nothing is
 * written until all members have passed, and each failure leaves its explanation in reason.
 */
#include "ckeyarchive.h"

#include "cverifiercommand.h"

#include <QFileInfo>
#include <QStringList>

namespace {
const char kTar[] = "tar";

// The parts of a text that are not empty.
QStringList nonEmptyParts(const QString& text, QChar separator)
{
    // Dropping empty parts makes "a//b/" the same as "a/b", so doubled slashes do not disturb the
    // walk in refusal.
    QStringList parts = text.split(separator);
    parts.removeAll(QString());
    return parts;
}
} // namespace

CKeyArchive::CKeyArchive(const QString& archivePath) : m_archive(archivePath) {}

bool CKeyArchive::listing(const QStringList& options, QStringList& lines, QString& reason) const
{
    CVerifierCommand list(QString::fromLatin1(kTar), options + QStringList{QStringLiteral("-f"), m_archive});
    if (list.run() != CVerifierCommand::Finished || list.exitCode() != 0) {
        reason = QStringLiteral("it cannot be listed: %1").arg(list.simplifiedOutput());
        return false;
    }
    lines = nonEmptyParts(QString::fromUtf8(list.output()), QLatin1Char('\n'));
    return true;
}

QString CKeyArchive::refusal(const QString& directory, const QString& name)
{
    if (name.startsWith(QLatin1Char('/'))) {
        return QStringLiteral("member [%1] has an absolute name").arg(name);
    }
    const QStringList parts = nonEmptyParts(name, QLatin1Char('/'));
    if (parts.contains(QStringLiteral(".."))) {
        return QStringLiteral("member [%1] leaves the directory").arg(name);
    }
    QString walked = directory;
    // Stops before the last part: for "a/b/k.pub" it tests "a" and "a/b" below the directory, but
    // not "k.pub" itself.
    for (int i = 0; i + 1 < parts.size(); ++i) {
        walked += QLatin1Char('/') + parts.at(i);
        if (QFileInfo(walked).isSymLink()) {
            return QStringLiteral("member [%1] would be written through the link [%2]").arg(name, walked);
        }
    }
    return QString();
}

bool CKeyArchive::extractInto(const QString& directory, QString& reason) const
{
    QStringList verbose;
    QStringList names;
    if (!listing({QStringLiteral("-t"), QStringLiteral("-v")}, verbose, reason) ||
        !listing({QStringLiteral("-t")}, names, reason)) {
        return false;
    }
    // The loop pairs type and name by index; with different lengths a letter would be judged for
    // the wrong member.
    if (verbose.size() != names.size()) {
        reason = QStringLiteral("its listings do not agree");
        return false;
    }
    for (int i = 0; i < names.size(); ++i) {
        // The type letter of the verbose listing: '-' a regular file, 'd' a directory.
        const QChar type = verbose.at(i).at(0);
        if (type != QLatin1Char('-') && type != QLatin1Char('d')) {
            reason = QStringLiteral("member [%1] is a link or special file").arg(names.at(i));
            return false;
        }
        reason = refusal(directory, names.at(i));
        if (!reason.isEmpty()) {
            return false;
        }
    }
    // With --touch the files get the time of extraction instead of the archived one.
    CVerifierCommand extract(QString::fromLatin1(kTar),
                             {QStringLiteral("-x"), QStringLiteral("-v"), QStringLiteral("-f"), m_archive,
                              QStringLiteral("--touch"), QStringLiteral("--no-same-owner")},
                             directory);
    if (extract.run() != CVerifierCommand::Finished || extract.exitCode() != 0) {
        reason = QStringLiteral("tar failed: %1").arg(extract.simplifiedOutput());
        return false;
    }
    return true;
}
