#include "cconfigfilereader.h"

#include "cboundedlinereader.h"
#include "cglobal.h"
#include "clogger.h"

namespace {

const char kKeyStart[] = "[<";
const char kKeyEnd[] = ">]";
// What the credential mask leaves in a web address.
const char kMask[] = "<********>";
const QChar kByteOrderMark(0xFEFF);
// No entry of the program's files comes near it; a longer line is no configuration file.
const int kMaxLineBytes = 64 * 1024;
// Ample for any configuration file; a larger one is no configuration file.
const qint64 kMaxFileBytes = 16 * 1024 * 1024;

} // namespace

CConfigFileReader::CConfigFileReader(const SetKeyMap& userKeys, const SetKeyMap& internalKeys, bool quietChecks)
    : m_userKeys(userKeys), m_internalKeys(internalKeys), m_quietChecks(quietChecks)
{
}

bool CConfigFileReader::lookupKey(const QString& key, int& index) const
{
    auto found = m_userKeys.constFind(key);
    if (found == m_userKeys.constEnd()) {
        found = m_internalKeys.constFind(key);
        if (found == m_internalKeys.constEnd()) {
            return false;
        }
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

bool CConfigFileReader::readKey(const QString& line, int number, Entry& entry) const
{
    QString key = line;
    if (!CGlobal::stripMarkersInPlace(key, QLatin1String(kKeyStart), QLatin1String(kKeyEnd))) {
        NUV_INFO(QStringLiteral("Parameter name is an empty string; config file incorrect"));
        return false;
    }
    key = key.toUpper();
    int index = -1;
    if (!lookupKey(key, index)) {
        // By its line alone: a secret written between the markers would otherwise reach the logs.
        NUV_INFO(QStringLiteral("Parameter name on line %1 is invalid: it is no key of the key table").arg(number));
        return false;
    }
    entry.key = key;
    entry.index = index;
    return true;
}

bool CConfigFileReader::readValue(const QString& line, const Entry& entry, HIntentList& parameters) const
{
    QString value = line;
    if (!validateValue(entry.index, value)) {
        // Never the value itself: a password put under the wrong key would reach the logs.
        NUV_INFO(QStringLiteral("Parameter value for parameter %1 is invalid: it fails the key's value check")
                     .arg(entry.key));
        return false;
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
    CBoundedLineReader file(path, kMaxFileBytes, kMaxLineBytes);
    HIntentList entries;
    Entry entry;
    bool valueTaken = true; // no key waits for its value
    QByteArray bytes;
    QString why;
    for (int number = 1;; ++number) {
        const CBoundedLineReader::Next next = file.next(bytes, why);
        if (next == CBoundedLineReader::Next::End) {
            break;
        }
        if (next == CBoundedLineReader::Next::Failed) {
            NUV_INFO(QStringLiteral("File read operation failed: %1").arg(CGlobal::printableText(why)));
            return false;
        }
        QString line = QString::fromUtf8(bytes);
        if (number == 1 && line.startsWith(kByteOrderMark)) {
            line.remove(0, 1); // as text readers do
        }
        line = line.trimmed();
        switch (classify(line)) {
        case Line::Skip:
            break;
        case Line::Key:
            // A key still waiting for its value is dropped.
            if (!readKey(line, number, entry)) {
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
