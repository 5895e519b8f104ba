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
// No entry of the program's files comes near it; a longer line is no configuration file.
const qint64 kMaxLineBytes = 64 * 1024;
// The longest line, its line break ("\r\n") and the reader's terminating zero byte.
const qint64 kLineBufferBytes = kMaxLineBytes + 3;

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

bool CConfigFileReader::fitsALine(const char* bytes, qint64 length, bool atEnd)
{
    // A line cut off by the buffer is recognised by its missing line break.
    qint64 content = length;
    if (content > 0 && bytes[content - 1] == '\n') {
        --content;
    } else if (!atEnd) {
        return false;
    }
    if (content > 0 && bytes[content - 1] == '\r') {
        --content;
    }
    return content <= kMaxLineBytes;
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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        NUV_INFO(QStringLiteral("File read operation failed"));
        return false;
    }
    HIntentList entries;
    Entry entry;
    bool valueTaken = true; // no key waits for its value
    bool first = true;
    QByteArray bytes(int(kLineBufferBytes), Qt::Uninitialized);
    for (int number = 1; !file.atEnd(); ++number) {
        const qint64 length = file.readLine(bytes.data(), kLineBufferBytes);
        if (length <= 0) {
            NUV_INFO(QStringLiteral("File read operation failed"));
            return false;
        }
        if (!fitsALine(bytes.constData(), length, file.atEnd())) {
            NUV_INFO(QStringLiteral("File read operation failed: line %1 is longer than %2 bytes")
                         .arg(number)
                         .arg(kMaxLineBytes));
            return false;
        }
        QString line = QString::fromUtf8(bytes.constData(), int(length));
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
