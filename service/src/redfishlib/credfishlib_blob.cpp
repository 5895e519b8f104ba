// Component downloads from the controller's repository and the BLOB-store commands.
#include "credfishlib.h"

#include "cchannellibraryscope.h"
#include "clogger.h"
#include "credfishlogtext.h"
#include "ombrix.h"
#include "ombrixblob.h"
#include "tunl.h"
#include "zqpartialfile.h"
#include "zqrc.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// What of an error reply's body a failed download keeps for its log line.
constexpr uint32_t kMaxErrorBody = 64 * 1024;

// These four texts are matched as whole substrings by runBlobCommand, so the second flag must
// directly follow the first with one space between. "--delete --namespace n --key k" matches none
// of them and is rejected, while "--delete --key k --namespace n" is accepted.
const char kList[] = "--list --namespace ";
const char kDelete[] = "--delete --key ";
const char kRead[] = "--read --key ";
const char kWrite[] = "--write --key ";

bool has(const QString& line, const char* text)
{
    return line.contains(QLatin1String(text), Qt::CaseInsensitive);
}

// A name as it may appear in the log: control characters and all else percent-encoded.
QString shownName(const QString& name)
{
    // The second argument lists the characters left readable. A line break becomes %0A and a
    // backslash %5C, so a refused name stays on a single log line.
    return QString::fromLatin1(QUrl::toPercentEncoding(name, "/ ()[]"));
}

// Callers pass a nonzero status only. The list and delete commands report through here; read and
// write log their status codes themselves.
void reportBlobStatus(const QString& nameSpace, int status)
{
    if (status == Ombrix::BLOB::kInvalidArguments) {
        NUV_ERROR(QStringLiteral("Invalid namespace: %1").arg(nameSpace));
    } else if (status == Ombrix::BLOB::kTransactionFailed) {
        NUV_ERROR(QStringLiteral("QMEX error during BLOB operation"));
    } else {
        NUV_ERROR(QStringLiteral("Can't list namespace: %1").arg(nameSpace));
        NUV_ERROR(QStringLiteral("BLOB Store error code = %1").arg(status));
    }
}

// The parsed pieces of a command line, as UTF-8 for the library.
struct BlobArguments
{
    QString nameSpace;
    QString key;
    QString file;
    // True only when the pieces suffice for the command in the line; the commands test it before
    // they hand any piece to the library.
    bool complete = false;

    explicit BlobArguments(const QString& line)
    {
        complete = CRedfishLib::parseBlobArguments(line, nameSpace, key, file);
    }
    // Returns a temporary, so a constData() pointer taken from it holds only until the end of the
    // full expression, which covers a library call made in that same expression. Keep the array in
    // a local for longer use.
    QByteArray ns() const { return nameSpace.toUtf8(); }
    QByteArray name() const { return key.toUtf8(); }
};

} // namespace

bool CRedfishLib::isPlainComponentName(const QString& component, int maxLength)
{
    // The limit counts UTF-8 bytes, not characters: 200 letters "é" take 400 bytes and exceed a
    // limit of 255. Two dots in a row are refused anywhere in the name, so "a..b" fails as well.
    if (component.isEmpty() || component.contains(QLatin1String("..")) || component.toUtf8().size() > maxLength) {
        return false;
    }
    return std::none_of(component.begin(), component.end(), [](QChar c) {
        return c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f ||
               c.category() == QChar::Other_Control;
    });
}

int CRedfishLib::downloadFromRepository(const QString& component, const QString& destination)
{
    // Done before the name check, so that a refused name does not leave the status of an earlier
    // request for lastHttpStatus(). The sink below also appends to this body and needs it to start
    // empty.
    m_response.Reset();
    if (!isPlainComponentName(component, kMaxComponentName)) {
        NUV_ERROR(QStringLiteral("The component name %1 is not a plain file name; nothing is downloaded")
                      .arg(shownName(component)));
        return 1;
    }
    // Encoding keeps the name one path segment: "a b#1.bin" is requested as
    // "/fwrepo/a%20b%231.bin". Unencoded, a "#" or "?" would end the path early.
    const QByteArray uri = "/fwrepo/" + QUrl::toPercentEncoding(component);
    NUV_INFO(QStringLiteral("Component to be downloaded is %1 and destLocation is %2").arg(component, destination));
    zqsrv::PartialFile file(QFile::encodeName(destination).toStdString());
    if (!file.Open()) {
        NUV_ERROR(QStringLiteral("Unable to create a file beside %1: %2")
                      .arg(destination, QString::fromLocal8Bit(std::strerror(errno))));
        return 1;
    }
    // The package goes straight to the file; an error reply's body is kept for the log.
    int writeError = 0;
    // The sink chooses by m_response.status, so it relies on Download storing the status there
    // before it delivers body bytes. Only a 2xx body reaches the file; an error page never does.
    const zqsrv::HttpBodySink sink = [&](const uint8_t* data, size_t length) -> int {
        if (m_response.status >= 200 && m_response.status <= 299) {
            if (!file.Append(data, length)) {
                // Saved at once, because later calls may overwrite errno before the failure is
                // logged. A nonzero value also tells a local write failure from a failed transfer.
                writeError = errno;
                return ZQSRV_RC_IOError;
            }
        } else if (m_response.body.Length() < kMaxErrorBody) {
            // Cuts the last piece to fit: with 65000 bytes held, room is 536, so a 4096-byte piece
            // adds 536. Later pieces are dropped, yet the sink still returns 0.
            const uint32_t room = kMaxErrorBody - m_response.body.Length();
            m_response.body.Append(reinterpret_cast<const char*>(data),
                                   static_cast<uint32_t>(std::min<size_t>(length, room)));
        }
        return 0;
    };
    const int rc = Download(uri.constData(), sink, kDownloadExchangeMs, m_response);
    if (rc != 0) {
        NUV_ERROR(QStringLiteral("Error value from Transaction is : %1 and error name is: %2 on the link: %3")
                      .arg(rc)
                      .arg(QLatin1String(GetErrorString(rc)), QString::fromLatin1(uri)));
        logHttpFailure(AK_SERVICE);
        if (writeError != 0) {
            NUV_ERROR(QStringLiteral("Unable to write the download to a file beside %1: %2")
                          .arg(destination, QString::fromLocal8Bit(std::strerror(writeError))));
        }
        NUV_ERROR(QStringLiteral("Error while downloading component %1 from repository").arg(component));
        return 1;
    }
    // The destination is replaced only here, after the whole transfer has succeeded; each earlier
    // return leaves it as it was.
    if (!file.Commit()) {
        NUV_ERROR(QStringLiteral("Unable to complete the download of %1 into %2: %3")
                      .arg(component, destination, QString::fromLocal8Bit(std::strerror(errno))));
        return 1;
    }
    return 0;
}

int CRedfishLib::downloadFromRepositoryOverChannel(const QString& component, const QString& destination)
{
    NUV_INFO(QStringLiteral("Component to be downloaded is %1 and destLocation is %2").arg(component, destination));
    if (!isPlainComponentName(component, static_cast<int>(Ombrix::kMaxRepositoryName))) {
        NUV_ERROR(QStringLiteral("The component name %1 is not a plain file name; nothing is downloaded")
                      .arg(shownName(component)));
        return 1;
    }
    // Both arrays are locals because the library receives bare pointers into them. The component
    // travels as UTF-8, the path in the encoding of the local file system.
    const QByteArray name = component.toUtf8();
    const QByteArray path = QFile::encodeName(destination);
    if (Ombrix::GetFileFromRepo(nullptr, name.constData(), path.constData()) != 0) {
        NUV_ERROR(QStringLiteral("Error while downloading component %1 from repository").arg(component));
        return 1;
    }
    return 0;
}

bool CRedfishLib::parseBlobArguments(const QString& commandLine, QString& nameSpace, QString& key, QString& file)
{
    nameSpace.clear();
    key.clear();
    file.clear();
    // Splitting at every single space means a value cannot contain one, and two spaces after a
    // flag give it an empty value. The loop stops before the last piece, since a flag there has no
    // value. When a flag is repeated, the last value wins.
    const QStringList pieces = commandLine.split(QLatin1Char(' '));
    // Each flag takes the piece after it as its value, which is not read as a flag again.
    for (int i = 0; i + 1 < pieces.size(); ++i) {
        const QString& piece = pieces.at(i);
        if (has(piece, "-key")) {
            key = pieces.at(++i);
        } else if (has(piece, "-namespace")) {
            nameSpace = pieces.at(++i);
        } else if (has(piece, "-f")) {
            file = pieces.at(++i);
        }
    }
    // A list needs just the namespace, a delete also the key, and everything else the key and a
    // file. "--read --key k --namespace n" is therefore incomplete until a piece such as "--file
    // out.bin" is added.
    return !nameSpace.isEmpty() &&
           (has(commandLine, kList) || (!key.isEmpty() && (has(commandLine, kDelete) || !file.isEmpty())));
}

int CRedfishLib::blobOperation(const QString& commandLine, QByteArray& output)
{
    // Declared before the channel so that it is destroyed after it: the library must stay started
    // for as long as the channel exists.
    const CChannelLibraryScope library;
    TUNL::Channel channel(TUNL_CHANNEL_DEFAULT);
    // Starts as a failure, so the two branches that never reach the command return 1.
    int rc = 1;
    if (channel.status() != 0) {
        NUV_ERROR(QStringLiteral("Can't create channel for."));
    } else if (TunlPing(channel.handle()) != 0) {
        NUV_ERROR(QStringLiteral("Can't communicate with Ombrix."));
    } else {
        rc = runBlobCommand(channel, commandLine, output);
    }
    channel.Close();
    return rc;
}

int CRedfishLib::runBlobCommand(TUNL::Channel& channel, const QString& commandLine, QByteArray& output)
{
    // The first match wins, in the order list, delete, read, write. The handlers depend on this: a
    // line that reaches read or write holds no delete text, so a complete one is sure to name a
    // file.
    if (has(commandLine, kList)) {
        return listBlobNamespace(channel, commandLine, output);
    }
    if (has(commandLine, kDelete)) {
        return deleteBlob(channel, commandLine);
    }
    if (has(commandLine, kRead)) {
        return readBlobToFile(channel, commandLine);
    }
    if (has(commandLine, kWrite)) {
        return writeBlobFromFile(channel, commandLine);
    }
    NUV_ERROR(QStringLiteral("%1 is not a valid Blob operation, could not perform.").arg(commandLine));
    return 1;
}

int CRedfishLib::listBlobNamespace(TUNL::Channel& channel, const QString& commandLine, QByteArray& output)
{
    const BlobArguments args(commandLine);
    if (!args.complete) {
        return 1;
    }
    zqsrv::Buffer names;
    const int status = Ombrix::BLOB::List(&channel, args.ns().constData(), &names);
    if (status != 0) {
        reportBlobStatus(args.nameSpace, status);
        // The elements are released on the failure path too, in case some were filled in before
        // the error.
        zqsrv::ArrayFree<zqsrv::String>(names);
        return 1;
    }
    for (uint64_t i = 0; i < zqsrv::ArrayCount<zqsrv::String>(names); ++i) {
        const zqsrv::String* name = zqsrv::ArrayAt<zqsrv::String>(names, i);
        // Appends with an explicit length, one key per line, after whatever output already holds.
        // A failed list returns earlier and leaves output untouched.
        output.append(name->Text(), static_cast<int>(name->Length()));
        output.append('\n');
    }
    zqsrv::ArrayFree<zqsrv::String>(names);
    return 0;
}

int CRedfishLib::deleteBlob(TUNL::Channel& channel, const QString& commandLine)
{
    const BlobArguments args(commandLine);
    if (!args.complete) {
        return 1;
    }
    const int status = Ombrix::BLOB::Delete(&channel, args.ns().constData(), args.name().constData(), nullptr);
    if (status != 0) {
        reportBlobStatus(args.nameSpace, status);
        return 1;
    }
    NUV_INFO(QStringLiteral("Name %1 deleted from %2").arg(args.key, args.nameSpace));
    return 0;
}

int CRedfishLib::readBlobToFile(TUNL::Channel& channel, const QString& commandLine)
{
    const BlobArguments args(commandLine);
    if (!args.complete) {
        NUV_ERROR(QStringLiteral("Cannot read from the blob, one of the argument value is empty"));
        return 1;
    }
    zqsrv::Buffer data;
    const int status =
        Ombrix::BLOB::Read(&channel, args.ns().constData(), args.name().constData(), &data, nullptr, nullptr);
    if (status != 0) {
        NUV_ERROR(QStringLiteral("BLOB Read failed for %1, error code = %2").arg(args.key).arg(status));
        return 1;
    }
    // QSaveFile writes to a temporary file and replaces the target in commit(). The chained
    // conditions reach commit() only after every byte was accepted, so a failed write keeps an
    // existing file intact.
    QSaveFile file(args.file);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(reinterpret_cast<const char*>(data.Data()), static_cast<qint64>(data.Length())) !=
            static_cast<qint64>(data.Length()) ||
        !file.commit()) {
        NUV_ERROR(QStringLiteral("Unable to write to file"));
        return 1;
    }
    return 0;
}

int CRedfishLib::writeBlobFromFile(TUNL::Channel& channel, const QString& commandLine)
{
    const BlobArguments args(commandLine);
    if (!args.complete) {
        return 1;
    }
    // Kept in locals because both the Create and the Write call below use pointers into them.
    const QByteArray ns = args.ns();
    const QByteArray key = args.name();
    // Storing takes two steps: Create makes the entry for the key, and Write then fills it with
    // the file's bytes. The command returns 0 only when both succeed.
    int status = Ombrix::BLOB::Create(&channel, ns.constData(), key.constData(), nullptr, nullptr);
    if (status != 0) {
        NUV_ERROR(QStringLiteral("BLOB Create failed for %1, error code = %2").arg(args.key).arg(status));
        return 1;
    }
    QFile file(args.file);
    if (!file.open(QIODevice::ReadOnly)) {
        return 1;
    }
    const QByteArray bytes = file.readAll();
    status = Ombrix::BLOB::Write(&channel, ns.constData(), key.constData(), bytes.constData(),
                                 static_cast<uint32_t>(bytes.size()), nullptr, nullptr);
    if (status != 0) {
        NUV_ERROR(QStringLiteral("BLOB Write failed for %1, error code = %2").arg(args.key).arg(status));
        return 1;
    }
    return 0;
}
