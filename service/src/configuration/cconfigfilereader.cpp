#include "cconfigfilereader.h"

#include "cglobal.h"
#include "clogger.h"

#include <QFile>

namespace {

const char kKeyStart[] = "[<";
const char kKeyEnd[] = ">]";
// What the credential mask leaves in a web address.
const char kMask[] = "<********>";
const QChar kByteOrderMark(0xFEFF);

} // namespace

CConfigFileReader::CConfigFileReader(const SetKeyMap& userKeys, const SetKeyMap& internalKeys, bool takesInternalKeys,
                                     bool quietChecks)
    : m_userKeys(userKeys), m_internalKeys(internalKeys), m_takesInternalKeys(takesInternalKeys),
      m_quietChecks(quietChecks)
{
}

bool CConfigFileReader::lookupKey(const QString& key, int& index, bool& internal) const
{
    internal = false;
    auto found = m_userKeys.constFind(key);
    if (found == m_userKeys.constEnd()) {
        found = m_internalKeys.constFind(key);
        if (found == m_internalKeys.constEnd()) {
            return false;
        }
        internal = true;
    }
    index = found.value();
    return true;
}

bool CConfigFileReader::validateValue(int index, QString& value) const
{
    return index != -1 && validateSetKeyValue(index, value, m_quietChecks);
}

CConfigFileReader::Line CConfigFileReader::classify(const QString& line)
{
    if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1String("//"))) {
        return Line::Skip;
    }
    if (line.startsWith(QLatin1String(kKeyStart)) && line.endsWith(QLatin1String(kKeyEnd))) {
        return Line::Key;
    }
    return Line::Value;
}

bool CConfigFileReader::readKey(const QString& line, Entry& entry) const
{
    QString key = line;
    if (!CGlobal::stripMarkersInPlace(key, QLatin1String(kKeyStart), QLatin1String(kKeyEnd))) {
        NUV_INFO(QStringLiteral("Parameter name is an empty string; config file incorrect"));
        return false;
    }
    key = key.toUpper();
    int index = -1;
    bool internal = false;
    if (!lookupKey(key, index, internal)) {
        NUV_INFO(QStringLiteral("Parameter name %1 is invalid").arg(key));
        return false;
    }
    entry.key = key;
    entry.index = index;
    entry.applied = !internal || m_takesInternalKeys;
    if (!entry.applied) {
        NUV_INFO(QStringLiteral("Parameter %1 is internal and is not imported").arg(key));
    }
    return true;
}

bool CConfigFileReader::readValue(const QString& line, const Entry& entry, HIntentList& parameters) const
{
    QString value = line;
    if (!validateValue(entry.index, value)) {
        NUV_INFO(QStringLiteral("Parameter value %1 for parameter %2 is invalid").arg(line, entry.key));
        return false;
    }
    if (!entry.applied) {
        return true;
    }
    if (entry.index == SK_BASELINEURI && value.contains(QLatin1String(kMask))) {
        NUV_INFO(QStringLiteral("Parameter %1 holds a masked address and is not imported").arg(entry.key));
        return true;
    }
    HSharedPtr object(new CHIntent);
    object->setString(QStringLiteral("parameter_name"), entry.key);
    object->setInt(QStringLiteral("parameter_index"), entry.index);
    object->setString(QStringLiteral("parameter_value"), value);
    parameters << object;
    return true;
}

bool CConfigFileReader::read(const QString& path, HIntentList& parameters) const
{
    parameters.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        NUV_INFO(QStringLiteral("File read operation failed"));
        return false;
    }
    HIntentList entries;
    Entry entry;
    bool valueTaken = true; // no key waits for its value
    bool first = true;
    while (!file.atEnd()) {
        const QByteArray bytes = file.readLine();
        if (bytes.isEmpty()) {
            NUV_INFO(QStringLiteral("File read operation failed"));
            return false;
        }
        QString line = QString::fromUtf8(bytes);
        if (first && line.startsWith(kByteOrderMark)) {
            line.remove(0, 1); // as text readers do
        }
        first = false;
        line = line.trimmed();
        switch (classify(line)) {
        case Line::Skip:
            break;
        case Line::Key:
            // A key still waiting for its value is dropped.
            if (!readKey(line, entry)) {
                return false;
            }
            valueTaken = false;
            break;
        case Line::Value:
            if (valueTaken) {
                NUV_INFO(QStringLiteral("Parameter followed by multiple values"));
                return false;
            }
            if (!readValue(line, entry, entries)) {
                return false;
            }
            valueTaken = true;
            break;
        }
    }
    parameters = entries;
    return true;
}
