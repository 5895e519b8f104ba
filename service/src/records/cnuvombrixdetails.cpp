/*
 * Keeps one credential record in a JSON document file and moves it between that file and an object
 * whose constructor supplies the defaults. Reading copies the stored members over a fresh object;
 * writing turns a whole record into JSON and passes it to the secret file writer. setStoredIsRead
 * chains the two to change a single flag.
 */
#include "cnuvombrixdetails.h"

#include "chintentjson.h"
#include "chintentprototype.h"
#include "cjsondocumentfile.h"
#include "clogger.h"
#include "csecretfile.h"
#include "nuvversion.h"

#include <QFile>

namespace {
const CHIntentPrototype<CNUVOmbrixDetails> gPrototype;
}

CNUVOmbrixDetails::CNUVOmbrixDetails() : CHIntentInheritor(QLatin1String(kClassName))
{
    setString(QStringLiteral("ombrixname"), QLatin1String(kLocalOmbrix));
    setString(QStringLiteral("passphrase"), QString());
    setString(QStringLiteral("username"), QString());
    setString(QStringLiteral("password"), QString());
    setString(QStringLiteral("certificatepath"), QString());
    setString(QStringLiteral("privatekeypath"), QString());
    setString(QStringLiteral("privatekeypassword"), QString());
    setLongLong(QStringLiteral("providertype"), 0);
    setString(QStringLiteral("nuvversionDB"), QStringLiteral(NUV_VERSION));
    setBool(QStringLiteral("isread"), false);
    enableActiveRecord();
}

CNUVOmbrixDetails::CNUVOmbrixDetails(const CNUVOmbrixDetails& other) = default;

CNUVOmbrixDetails::~CNUVOmbrixDetails() = default;

CHIntent* CNUVOmbrixDetails::clone() const
{
    return new CNUVOmbrixDetails(*this);
}

CHIntent* CNUVOmbrixDetails::create() const
{
    return new CNUVOmbrixDetails();
}

QString CNUVOmbrixDetails::recordPath()
{
    return CJsonDocumentFile::documentPath(QLatin1String(kClassName));
}

CNUVOmbrixDetails::ReadResult CNUVOmbrixDetails::readRecord(HSharedPtr& record)
{
    // Cleared first, so a caller's earlier record cannot pass for the stored one when the result
    // is Absent or Unreadable.
    record.clear();
    const QString path = recordPath();
    QFile file(path);
    if (!file.exists()) {
        return ReadResult::Absent;
    }
    // A record we cannot see may still hold the only pass phrase of the stored passwords.
    if (!file.open(QIODevice::ReadOnly)) {
        NUV_ERROR(QStringLiteral("Unable to read the Ombrix credential record %1: %2").arg(path, file.errorString()));
        return ReadResult::Unreadable;
    }
    // The open only proved that the file can be read; readJsonFile reads it again by its document
    // name.
    file.close();
    bool ok = false;
    const HSharedPtr stored = CJsonDocumentFile::readJsonFile(QLatin1String(kClassName), ok);
    if (!ok) {
        return ReadResult::Absent;
    }
    HSharedPtr typed(new CNUVOmbrixDetails());
    stored->copyMembersTo(typed, QStringList());
    record = typed;
    return ReadResult::Read;
}

HSharedPtr CNUVOmbrixDetails::readRecord()
{
    HSharedPtr record;
    readRecord(record);
    return record;
}

bool CNUVOmbrixDetails::writeRecord(const CHIntent& record)
{
    const QString path = recordPath();
    NUV_INFO(QStringLiteral("Writing to Metadata in File: %1").arg(path));
    QByteArray content = CHIntentJson::toJson(record).toUtf8();
    const bool written = CSecretFile::write(path, content);
    // The JSON includes the pass phrase, so this buffer is overwritten before it is released,
    // whether or not the write succeeded.
    content.fill('\0');
    return written;
}

bool CNUVOmbrixDetails::setStoredIsRead(bool isRead)
{
    HSharedPtr record;
    // Unreadable ends here just like Absent, so a file that could not be read is not replaced.
    if (readRecord(record) != ReadResult::Read) {
        return false;
    }
    record->setBool(QStringLiteral("isread"), isRead);
    if (!writeRecord(*record)) {
        return false;
    }
    NUV_INFO(QStringLiteral("Successfully set the isread flag to %1")
                 .arg(isRead ? QStringLiteral("true") : QStringLiteral("false")));
    return true;
}
