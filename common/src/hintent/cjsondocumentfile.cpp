#include "cjsondocumentfile.h"

#include "catomicfile.h"
#include "chintentjson.h"
#include "clogger.h"
#include "crootpath.h"

#include <json/value.h>

#include <QFile>
#include <QFileInfo>

namespace {

// Owner-only, whatever the umask. Most writes of a run store what the file already holds:
// such a file is left as it is.
bool writeDocument(const QString& path, const QByteArray& content, QString& error)
{
    std::string reason;
    const bool written = CAtomicFile::writeIfChanged(QFile::encodeName(path).toStdString(), content.constData(),
                                                     static_cast<size_t>(content.size()), 0600, reason);
    error = QString::fromLocal8Bit(reason.c_str());
    return written;
}

// "<file>.corrupt", then "<file>.corrupt.1", ".2", ...: the first name that is free, or
// the copy that already holds these bytes (reading the same damaged file again adds none).
QString copyName(const QString& path, const QByteArray& content, bool& kept)
{
    kept = false;
    const QString first = path + QStringLiteral(".corrupt");
    for (int n = 0;; ++n) {
        const QString name = n == 0 ? first : first + QLatin1Char('.') + QString::number(n);
        QFile existing(name);
        if (!existing.exists() && !QFileInfo(name).isSymLink()) {
            return name;
        }
        if (existing.open(QIODevice::ReadOnly) && existing.readAll() == content) {
            kept = true;
            return name;
        }
    }
}

// Keeps what a caller is about to replace with a default document; every damaged
// version it meets gets a copy of its own.
void copyAside(const QString& path, const QByteArray& content)
{
    bool kept = false;
    const QString copy = copyName(path, content, kept);
    if (kept) {
        NUV_ERROR(QStringLiteral("Corrupt metadata file %1 is kept aside as %2 already").arg(path, copy));
        return;
    }
    QString error;
    if (writeDocument(copy, content, error)) {
        NUV_ERROR(QStringLiteral("Corrupt metadata file %1 copied aside to %2").arg(path, copy));
    } else {
        NUV_ERROR(
            QStringLiteral("Corrupt metadata file %1 could not be copied aside to %2: %3").arg(path, copy, error));
    }
}

} // namespace

QString CJsonDocumentFile::documentPath(const QString& name)
{
    return CRootPath::path(QStringLiteral("/opt/nuv/vital/")) + name + QStringLiteral(".json");
}

HSharedPtr CJsonDocumentFile::readJsonFile(const QString& name, bool& ok)
{
    ok = false;
    const QString path = documentPath(name);
    QFile file(path);
    if (!file.exists()) {
        return HSharedPtr();
    }
    if (!file.open(QIODevice::ReadOnly)) {
        NUV_ERROR(QStringLiteral("Unable to read metadata file %1: %2").arg(path, file.errorString()));
        return HSharedPtr();
    }
    const QByteArray content = file.readAll();
    file.close();
    if (content.isEmpty()) {
        return HSharedPtr();
    }
    Json::Value root;
    HSharedPtr object;
    bool complete = false;
    if (CHIntentJson::parseJsonText(QString::fromUtf8(content), root) && root.type() == Json::objectValue) {
        object = CHIntentJson::fromJsonValue(root, &complete);
    }
    // A document the store cannot hold whole (an array of arrays) is as unreadable as a
    // syntax error: kept aside rather than written back without that member.
    if (object.isNull() || !complete) {
        copyAside(path, content);
        return HSharedPtr();
    }
    ok = true;
    return object;
}

void CJsonDocumentFile::writeJsonFile(const HSharedPtr& object, const QString& name, bool& ok)
{
    ok = false;
    if (object.isNull()) {
        return;
    }
    const QByteArray content = CHIntentJson::toJson(*object).toUtf8();
    const QString path = documentPath(name);
    NUV_INFO(QStringLiteral("Writing to Metadata in File: %1").arg(path));
    QString error;
    ok = writeDocument(path, content, error);
    if (!ok) {
        NUV_ERROR(QStringLiteral("Failed to write metadata file %1: %2").arg(path, error));
    }
}

bool CJsonDocumentFile::removeJsonFile(const QString& name)
{
    const QString path = documentPath(name);
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        return true;
    }
    return QFile::remove(path);
}

QString CJsonDocumentFile::keptCopyOf(const QString& name)
{
    const QString path = documentPath(name);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    const QByteArray content = file.readAll();
    bool kept = false;
    const QString copy = copyName(path, content, kept);
    return kept ? copy : QString();
}
