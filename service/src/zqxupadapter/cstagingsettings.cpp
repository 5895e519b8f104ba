/*
 * Turns the JSON object of the settings file into a CStagingSettings, testing each list entry
 * against a regular expression before it is kept. read() only fetches the object and hands it to
 * parse(), so both entry points apply the same checks. A bad entry costs only itself: it is logged
 * and skipped, and the others keep their order.
 */
#include "cstagingsettings.h"

#include "chostsettings.h"
#include "clogger.h"

#include <QRegularExpression>

namespace {
const char kFile[] = "staging.json";

QStringList textList(const Json::Value& root, const char* key, const QRegularExpression& form)
{
    QStringList values;
    const Json::Value list = root[key];
    if (!list.isArray()) {
        return values;
    }
    for (const Json::Value& item : list) {
        // An item that is no text becomes an empty string. The forms used here need at least one
        // character, so a number such as 12345678 is reported instead of being converted.
        const QString value = item.isString() ? QString::fromStdString(item.asString()) : QString();
        if (form.match(value).hasMatch()) {
            values << value;
        } else {
            NUV_ERROR(QStringLiteral("Ignoring the value [%1] of %2 in %3: it does not have the expected form")
                          .arg(QString::fromStdString(item.toStyledString()).trimmed(), QLatin1String(key),
                               QLatin1String(kFile)));
        }
    }
    return values;
}
} // namespace

CStagingSettings CStagingSettings::read()
{
    return parse(CHostSettings::readDataFile(QString::fromLatin1(kFile)));
}

CStagingSettings CStagingSettings::parse(const Json::Value& root)
{
    // Ids become file names and patterns, packages entries of a ";"-separated list.
    static const QRegularExpression keyId(QStringLiteral("^[0-9a-fA-F]{8}$"));
    // Lower case only, unlike the key ids: "gpg-pubkey-0a1b2c3d-5e6f7a8b" is kept,
    // "gpg-pubkey-0A1B2C3D-5e6f7a8b" is dropped.
    static const QRegularExpression keyPackage(QStringLiteral("^gpg-pubkey-[0-9a-f]{8}-[0-9a-f]{8}$"));
    CStagingSettings settings;
    settings.knownSigningKeyIds = textList(root, "knownSigningKeyIds", keyId);
    settings.knownSigningKeyPackages = textList(root, "knownSigningKeyPackages", keyPackage);
    // Compared with the file names of a report, which are plain names too.
    static const QRegularExpression fileName(QStringLiteral("^[^/\\x00-\\x1f]+$"));
    settings.sataDriverPackages = textList(root, "sataDriverPackages", fileName);
    const Json::Value reason = root["signatureFailureReason"];
    if (reason.isString()) {
        settings.signatureFailureReason = QString::fromStdString(reason.asString());
    } else if (!reason.isNull()) {
        NUV_ERROR(QStringLiteral("Ignoring the value of signatureFailureReason in %1: it is not a text")
                      .arg(QLatin1String(kFile)));
    }
    // Copy patterns of the image's package directory: plain names, no wildcards.
    static const QRegularExpression packageName(QStringLiteral("^[^/*?\\[\\]\\\\\\x00-\\x1f]+\\.vqexe$"));
    settings.bundledPackageNames = textList(root, "bundledPackageNames", packageName);
    return settings;
}

QString CStagingSettings::trustDirectory()
{
    const QString data = CHostSettings::dataDirectory();
    // An unknown data directory must stay empty: appending to it would give "/trust" at the root
    // of the file system.
    return data.isEmpty() ? QString() : data + QStringLiteral("/trust");
}
