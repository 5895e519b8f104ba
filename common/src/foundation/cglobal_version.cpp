/*
 * Compares a dotted version text with the program's compiled-in version. Both public checks read
 * the text through readVersion, which reduces it to three numbers, so "newer" and "same" rest on
 * the same reading.
 */
#include "cglobal.h"
#include "clogger.h"
#include "nuvversion.h"

namespace {
const int kMajor = NUV_VERSION_MAJOR;
const int kMinor = NUV_VERSION_MINOR;
const int kSubMajor = NUV_VERSION_PATCH;

struct VersionParts
{
    int major = 0;
    int minor = 0;
    int subMajor = 0;
};

// A missing or unreadable part counts as 0, so "2" reads as 2.0.0.
int partValue(const QStringList& parts, int index)
{
    if (index >= parts.size()) {
        return 0;
    }
    bool ok = false;
    const int value = parts.at(index).trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

// Only the first three parts count, the third up to its first "-" (a build suffix).
VersionParts readVersion(const QString& text)
{
    QStringList parts = text.split(QLatin1Char('.'));
    // "3.1.4-22.7" splits into "3", "1", "4-22" and "7"; the third becomes "4" and the fourth is
    // not read.
    if (parts.size() > 2) {
        parts[2] = parts.at(2).section(QLatin1Char('-'), 0, 0);
    }
    VersionParts v;
    v.major = partValue(parts, 0);
    v.minor = partValue(parts, 1);
    v.subMajor = partValue(parts, 2);
    return v;
}
} // namespace

bool CGlobal::isNewerThanCurrentVersion(const QString& version)
{
    const VersionParts v = readVersion(version);
    NUV_INFO(QStringLiteral("major = %1 minor=%2 submajor=%3 ").arg(v.major).arg(v.minor).arg(v.subMajor));
    // The first part that differs decides; equal versions are not newer.
    if (v.major != kMajor) {
        return v.major > kMajor;
    }
    if (v.minor != kMinor) {
        return v.minor > kMinor;
    }
    return v.subMajor > kSubMajor;
}

bool CGlobal::isCurrentVersion(const QString& version)
{
    const VersionParts v = readVersion(version);
    return v.major == kMajor && v.minor == kMinor && v.subMajor == kSubMajor;
}
