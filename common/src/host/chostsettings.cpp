/*
 * Supplies host-specific patterns and names from a JSON file, with built-in values as fallback for
 * each key. The public getters go through textSetting or textListSetting, which read the file
 * through readDataFile on each call; nothing is cached, so an edited file counts from the next
 * call. readDataFile turns every failure into an empty object, which the getters see as a missing
 * key.
 */
#include "chostsettings.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <sstream>

namespace {
// The second ID may run from 0040 to 0053: "1e7a:0b1f 1e7a:0053" matches, "1e7a:0b1f 1e7a:0054"
// does not. The hex letters are lower case.
const char kSupportedControllerPattern[] = "\\b1e7a:0b1[0-9a-f]\\s+1e7a:00(4[0-9a-f]|5[0-3])\\b";
const char kVirtualMediaModel[] = "Virtual DVD-ROM";

Json::Value readSettings()
{
    return CHostSettings::readDataFile(QStringLiteral("hostsupport.json"));
}

QString textSetting(const char* key, const char* fallback)
{
    // Copied by value, since operator[] refers into a temporary object that is gone after this
    // line. A key of another type counts as missing.
    const Json::Value value = readSettings()[key];
    return value.isString() ? QString::fromStdString(value.asString()) : QString::fromUtf8(fallback);
}
QStringList textListSetting(const char* key, const QStringList& fallback)
{
    const Json::Value value = readSettings()[key];
    // An array in the file replaces the fallback as a whole, even when it is empty. Entries that
    // are not strings are skipped: ["A", 5] gives just "A".
    if (!value.isArray()) {
        return fallback;
    }
    QStringList texts;
    for (const Json::Value& v : value) {
        if (v.isString()) {
            texts << QString::fromStdString(v.asString());
        }
    }
    return texts;
}
} // namespace

QString CHostSettings::settingsFilePath()
{
    const QString data = dataDirectory();
    return data.isEmpty() ? QString() : data + QStringLiteral("/hostsupport.json");
}

QString CHostSettings::dataDirectory()
{
    QString programDirectory;
    if (QCoreApplication::instance() != nullptr) {
        programDirectory = QCoreApplication::applicationDirPath();
    } else {
        // The server check runs before the application object exists. The kernel's link
        // to the running executable is what the application object reads too; it names
        // this process, so it is never moved below NUV_ROOT.
        const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
        if (executable.isEmpty()) {
            return QString();
        }
        programDirectory = QFileInfo(executable).absolutePath();
    }
    // The ".." is not resolved: a program in /opt/x/bin gives "/opt/x/bin/../data".
    return programDirectory + QStringLiteral("/../data");
}

Json::Value CHostSettings::readDataFile(const QString& name)
{
    const QString data = dataDirectory();
    QFile file(data + QLatin1Char('/') + name);
    // With no data directory the path would be "/" plus the name, a file in the root directory, so
    // that case is tested before the open.
    if (data.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        return Json::Value(Json::objectValue);
    }
    std::istringstream in(file.readAll().toStdString());
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    // Callers index the result by key, which JsonCpp allows on an object but not on an array or a
    // number.
    if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isObject()) {
        return Json::Value(Json::objectValue);
    }
    return root;
}

QString CHostSettings::supportedControllerPattern()
{
    return textSetting("SupportedControllerPattern", kSupportedControllerPattern);
}

QStringList CHostSettings::virtualMediaVendors()
{
    return textListSetting("VirtualMediaVendors", {QStringLiteral("ZQ"), QStringLiteral("ZQX"),
                                                   QStringLiteral("Ombrix"), QStringLiteral("BMC")});
}

QStringList CHostSettings::tpmBypassComponents()
{
    return textListSetting("TpmBypassComponents", {});
}

QString CHostSettings::virtualMediaModel()
{
    return textSetting("VirtualMediaModel", kVirtualMediaModel);
}
