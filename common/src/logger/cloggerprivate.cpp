/*
 * Formats log entries into the file open for their category and keeps copies of the audited ones
 * for an audit sink. An entry passes from write through one of three layouts, which return the
 * bytes they wrote, into a bounded buffer that is handed over once it is large enough and the sink
 * is ready. The sink is built on demand by flushAudit or writeAudit; until then the buffers hold
 * the entries and drop the oldest when full. A refused buffer is put back ahead of whatever was
 * logged meanwhile. The sink factory is shared by all loggers and has its own mutex.
 */
#include "cloggerprivate.h"

#include "cauditsink.h"
#include "clogger.h"
#include "csyslog.h"
#include "nuvversion.h"

#include <QFile>
#include <QLocale>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {
// The banner and audit header show the build with its platform tag.
const char kBannerVersion[] = NUV_VERSION "...x64";
// Line width of the default and header layouts; the column layout takes its widths from m_widths
// instead.
const int kMessageWidth = 100;
// One code for each buffer. 6 must stay out: it shares the buffer of 7, and bufferForCode answers
// null for it, which the loops over this array do not check.
const int kAuditCodes[3] = {1, 7, 8};

// Guards gAuditSinkFactory, which belongs to the process and not to one logger, so the mutex of a
// single logger would not cover it.
std::mutex gFactoryMutex;
CLoggerPrivate::AuditSinkFactory gAuditSinkFactory;

// Text longer than width comes back whole, so width is a minimum and an overlong text pushes out
// whatever follows it.
QString padded(const QString& text, int width)
{
    return text.leftJustified(width, QLatin1Char(' '), false);
}

void sendSyslog(int priority, const QByteArray& text)
{
    // The size is passed along, so the text does not end at an embedded zero byte.
    CSyslog::send(priority, std::string(text.constData(), static_cast<size_t>(text.size())));
}
// The log file for appending, never through a link planted at its name (root would
// append to whatever it names) and never anything but a regular file (a FIFO would block
// the program); a new file is the owner's, readable by the group. -1 with the reason.
int openLogFile(const QString& path, QString& refusal)
{
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL tells a file created here from one that was already there. It also answers EEXIST for
    // a symbolic link, even a dangling one, so links reach the second open and are refused there.
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
    // The umask may have taken bits from the mode given to open; fchmod sets exactly 0640, and
    // only on a file created here.
    if (fd >= 0) {
        (void)::fchmod(fd, 0640);
        return fd;
    }
    if (errno != EEXIST) {
        refusal = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    // O_NONBLOCK makes the open of a FIFO without a reader fail at once instead of waiting.
    // O_CREAT is left out, so a file that vanished since the first open is an error and not
    // created again.
    const int existing = ::open(name.constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st
    {
    };
    if (existing < 0) {
        refusal =
            errno == ELOOP ? QStringLiteral("it is a symbolic link") : QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    // The check is made on the descriptor, not on the name, so it holds for the very file that
    // will be written even if the name is changed meanwhile.
    if (::fstat(existing, &st) != 0 || !S_ISREG(st.st_mode)) {
        refusal = QStringLiteral("it is not a regular file");
        ::close(existing);
        return -1;
    }
    (void)::fcntl(existing, F_SETFL, O_APPEND);
    // F_SETFL has replaced the status flags with O_APPEND alone, so later writes are ordinary
    // blocking ones that still go to the end.
    return existing;
}

} // namespace

void MultipleLineSyslog(int priority, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // The limit counts UTF-8 bytes, not characters: exactly 1500 bytes still go out, and 1501 are
    // replaced by the notice.
    if (utf8.size() > CLoggerPrivate::SyslogLimitBytes) {
        sendSyslog(LOG_ERR, QByteArray("MultipleLineSyslog received a message too large, max is ") +
                                QByteArray::number(CLoggerPrivate::SyslogLimitBytes) + QByteArray(" characters\n"));
        return;
    }
    int start = 0;
    while (start < utf8.size()) {
        // Each piece keeps its newline: "a\nb" is sent as "a\n" and then "b". An empty text sends
        // nothing.
        const int newline = utf8.indexOf('\n', start);
        const int end = newline < 0 ? utf8.size() : newline + 1;
        sendSyslog(priority, utf8.mid(start, end - start));
        start = end;
    }
}

CLoggerPrivate::CLoggerPrivate(const int widths[2], int format) : m_format(format)
{
    // The zone is read here, once: localtime_r keeps to it, where a local QDateTime
    // would look at the zone file again for every entry.
    ::tzset();
    // The header keeps the width the logger was built with, whatever it is set to later.
    m_auditHeader = padded(QStringLiteral("%1: %2").arg(QStringLiteral("NUV Version"), QLatin1String(kBannerVersion)),
                           33 + 90 - 1) +
                    QStringLiteral("\n\n");
    // The first width is for the column of level, time, source and extra, the second for the
    // message; both include the box frame.
    m_widths[0] = widths[0];
    m_widths[1] = widths[1];
}

// Defined here because the unique_ptr members need the complete CAuditSink and QFile types to
// delete them.
CLoggerPrivate::~CLoggerPrivate() = default;

// Takes effect for loggers that have no sink yet; a sink already built stays in use, since
// ensureAuditLog asks the factory only while there is none.
void CLoggerPrivate::setAuditSinkFactory(AuditSinkFactory factory)
{
    std::lock_guard<std::mutex> lock(gFactoryMutex);
    gAuditSinkFactory = std::move(factory);
}

QString CLoggerPrivate::formatTime(const QDateTime& time)
{
    // The process locale would translate month names and am/pm; the log format is fixed.
    return QLocale::c().toString(time, QStringLiteral("MMM-dd-yyyy hh:mm:ss:zzz ap"));
}

QDateTime CLoggerPrivate::now()
{
    timespec clock{};
    struct tm local
    {
    };
    // If either call fails, Qt's own clock is the fallback, so an entry still gets a time.
    if (::clock_gettime(CLOCK_REALTIME, &clock) != 0 || ::localtime_r(&clock.tv_sec, &local) == nullptr) {
        return QDateTime::currentDateTime();
    }
    // A leap second has no place in a QTime.
    const QTime time(local.tm_hour, local.tm_min, qMin(local.tm_sec, 59), static_cast<int>(clock.tv_nsec / 1000000));
    // tm_year counts from 1900 and tm_mon from 0. The offset is stored in the value, so formatting
    // it later needs no zone lookup.
    return QDateTime(QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday), time, Qt::OffsetFromUTC,
                     static_cast<int>(local.tm_gmtoff));
}

QStringList CLoggerPrivate::splitMessage(const QString& text, int width, bool boxed)
{
    // The frame takes four characters, so a boxed width of 33 leaves 29 for text. A piece has at
    // least one character, since a width of zero would never advance the loop below; boxed widths
    // under 5 therefore give rows of 5.
    const int pieceWidth = qMax(1, boxed ? width - 4 : width);
    auto frame = [&](const QString& piece) {
        return boxed ? QStringLiteral("| ") + padded(piece, pieceWidth) + QStringLiteral(" |") : piece;
    };
    QStringList pieces;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        // An empty line would never enter the cutting loop, so it gets its blank piece here. A
        // text ending in "\n" gives such a piece at its end.
        if (line.isEmpty()) {
            pieces << frame(QString());
            continue;
        }
        int pos = 0;
        while (pos < line.size()) {
            // A line of 250 characters at a width of 100 is cut into 100, 100 and 50.
            int cut = qMin(pieceWidth, line.size() - pos);
            // Never part a surrogate pair: half a character is no character in UTF-8.
            if (cut > 1 && pos + cut < line.size() && line.at(pos + cut - 1).isHighSurrogate()) {
                // Only cuts above 1 are shortened, so pos still advances on every pass.
                --cut;
            }
            // Trimming comes after the cut, so pieces may be shorter than the width, indentation
            // is lost, and pos must move by cut and not by the length of the piece.
            pieces << frame(line.mid(pos, cut).trimmed());
            pos += cut;
        }
    }
    return pieces;
}

// The category is both the key of the device and the path of its file. A second call for the same
// category answers false and leaves the open file and its banner alone.
bool CLoggerPrivate::addDevice(const QString& category, const QString& title)
{
    if (m_devices.count(category) != 0) {
        return false;
    }
    std::unique_ptr<QFile> file(new QFile(category));
    QString refusal;
    const int fd = openLogFile(category, refusal);
    // With AutoCloseHandle the QFile owns the descriptor once open succeeds; when it fails, the
    // descriptor is still ours to close.
    if (fd < 0 || !file->open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered,
                              QFileDevice::AutoCloseHandle)) {
        if (fd >= 0) {
            refusal = file->errorString();
            ::close(fd);
        }
        // There is no log file to report this in, so the notice goes to stderr and to the system
        // log.
        const QByteArray notice =
            QStringLiteral("Unable to open the log file %1: %2\n").arg(category, refusal).toUtf8();
        std::fputs(notice.constData(), stderr);
        sendSyslog(LOG_ERR, notice);
        return false;
    }
    writeBanner(file.get(), title);
    m_devices[category] = std::move(file);
    return true;
}

// Each text line is padded to one less than the full width and closed with a star, so it lines up
// with the rows of stars. With widths 33 and 90 that is 123 columns, and five lines come to about
// 620 bytes, within the system-log limit; much larger widths would have the banner replaced there
// by the notice.
void CLoggerPrivate::writeBanner(QFile* device, const QString& title)
{
    const int width = m_widths[0] + m_widths[1];
    const QString stars = QString(width, QLatin1Char('*')) + QLatin1Char('\n');
    auto line = [&](const QString& text) {
        return padded(QStringLiteral("*          ") + text, width - 1) + QStringLiteral("*\n");
    };
    const QString banner = stars + line(title) + line(formatTime(now())) +
                           line(QStringLiteral("NUV Version: ") + QLatin1String(kBannerVersion)) + stars;
    MultipleLineSyslog(LOG_INFO, banner);
    device->write(banner.toUtf8());
    device->flush();
}

void CLoggerPrivate::write(const QString& category, const QString& levelText, const QDateTime& time,
                           const QString& source, const QString& extra, const QString& message, int kind)
{
    const auto it = m_devices.find(category);
    // An entry for a category without an open file is dropped entirely, from the audit buffers
    // too.
    if (it == m_devices.end() || !it->second) {
        return;
    }
    QFile* device = it->second.get();
    const QString timeText = formatTime(time);
    QByteArray entry;
    switch (m_format) {
    case EF_COLUMN:
        entry = writeColumnEntry(device, levelText, timeText, source, extra, message);
        break;
    case EF_HEADER:
        entry = writeHeaderEntry(device, levelText, timeText, source, extra, message);
        break;
    default:
        entry = writeDefaultEntry(device, levelText, timeText, source, extra, message);
        break;
    }
    // The entry is appended before the size is checked, so the one that passes the threshold goes
    // out with the others. A kind of 0 or less, or suppression, keeps the entry in the log file
    // only.
    if (kind > 0 && !m_auditSuppressed) {
        appendAuditBuffer(entry, kind);
        handOverFullAuditBuffer(kind);
    }
}

// Of the three layouts only this one also sends the entry to the system log, there without the
// time and the closing blank line. A body over the system-log limit is replaced there by the
// notice, while the file keeps it in full.
QByteArray CLoggerPrivate::writeDefaultEntry(QFile* device, const QString& levelText, const QString& time,
                                             const QString& source, const QString& extra, const QString& message)
{
    QString body;
    if (!source.isEmpty()) {
        body += QStringLiteral(" :: [") + source + QLatin1Char(']');
    }
    if (!extra.isEmpty()) {
        body += QStringLiteral(" :: ") + extra;
    }
    body += QStringLiteral(" :: ");
    for (const QString& piece : splitMessage(message, kMessageWidth, false)) {
        body += piece + QLatin1Char('\n');
    }
    const QByteArray entry = (levelText + QStringLiteral(" :: ") + time + body + QLatin1Char('\n')).toUtf8();
    device->write(entry);
    device->flush();
    MultipleLineSyslog(LOG_INFO, levelText + body);
    return entry;
}

QByteArray CLoggerPrivate::writeHeaderEntry(QFile* device, const QString& levelText, const QString& time,
                                            const QString& source, const QString& extra, const QString& message)
{
    QByteArray entry;
    // Writes and collects the same bytes, so that the audit copy matches the file exactly.
    auto put = [&](const QString& text) {
        const QByteArray bytes = text.toUtf8();
        device->write(bytes);
        entry += bytes;
    };
    put(levelText + QLatin1Char(' ') + time + QLatin1Char(' ') + source + QStringLiteral("  ") + extra +
        QLatin1Char('\n'));
    put(QStringLiteral("-- Message --\n"));
    for (const QString& piece : splitMessage(message, kMessageWidth, false)) {
        put(piece + QLatin1Char('\n'));
    }
    put(QStringLiteral("\n"));
    device->flush();
    return entry;
}

// Stacks level, time, source and extra in the left column beside the message on the right. With
// widths 33 and 90, four short cells give 4 left rows and a message of 200 characters gives 3
// right rows (86, 86 and 28), so the fourth row gets a blank right cell.
QByteArray CLoggerPrivate::writeColumnEntry(QFile* device, const QString& levelText, const QString& time,
                                            const QString& source, const QString& extra, const QString& message)
{
    const int w0 = m_widths[0];
    const int w1 = m_widths[1];
    QStringList left;
    for (const QString& cell : {levelText, time, source, extra}) {
        left += splitMessage(cell, w0, true);
    }
    const QStringList right = splitMessage(message, w1, true);
    // Splitting an empty text gives exactly one framed blank piece, so first is valid here.
    const QString blankLeft = splitMessage(QString(), w0, true).first();
    const QString blankRight = splitMessage(QString(), w1, true).first();
    QByteArray entry;
    const int rows = qMax(left.size(), right.size());
    for (int r = 0; r < rows; ++r) {
        const QByteArray row = ((r < left.size() ? left.at(r) : blankLeft) +
                                (r < right.size() ? right.at(r) : blankRight) + QLatin1Char('\n'))
                                   .toUtf8();
        device->write(row);
        entry += row;
    }
    const QByteArray closing = (QString(w0 + w1, QLatin1Char('=')) + QLatin1Char('\n')).toUtf8();
    device->write(closing);
    entry += closing;
    device->flush();
    return entry;
}

// Null means that the kind has no buffer; its entries stay in the log file only.
CLoggerPrivate::AuditBuffer* CLoggerPrivate::bufferForKind(int kind)
{
    switch (kind) {
    case 1:
        return &m_auditBuffers[0];
    case 6:
    case 7:
        return &m_auditBuffers[1];
    case 8:
        return &m_auditBuffers[2];
    default:
        return nullptr;
    }
}

// An entry of kind 6 therefore never starts a hand-over itself; it waits in the buffer for an
// entry of kind 7 or for flushAudit. Callers that do not check for null must pass 1, 7 or 8.
CLoggerPrivate::AuditBuffer* CLoggerPrivate::bufferForCode(int code)
{
    // Kind 6 shares buffer 7 but is not a hand-over code of its own.
    return code == 6 ? nullptr : bufferForKind(code);
}

void CLoggerPrivate::appendAuditBuffer(const QByteArray& entry, int kind)
{
    AuditBuffer* buffer = bufferForKind(kind);
    if (buffer == nullptr) {
        return;
    }
    const QByteArray header = m_auditHeader.toUtf8();
    // An entry that cannot fit even alone stays in the log file only.
    if (header.size() + entry.size() > AuditBufferLimitBytes) {
        return;
    }
    // The header goes in with the first entry and is not counted in entrySizes, so dropping
    // entries never touches it.
    if (buffer->bytes.isEmpty()) {
        buffer->bytes = header;
        buffer->entrySizes.clear();
    }
    if (buffer->bytes.size() + entry.size() > AuditBufferLimitBytes) {
        // Drop whole oldest entries down to three quarters, so that a steady stream does
        // not move the whole buffer for every entry.
        const int target = AuditBufferLimitBytes - AuditBufferLimitBytes / 4 - entry.size();
        // The limit is 1048576 bytes, so for an entry of 1000 bytes the target is 785432 and the
        // buffer ends at 786432 or less. For an entry above three quarters the target is negative
        // and all older entries go. The sizes are summed first, so the bytes move only once.
        int drop = 0;
        while (!buffer->entrySizes.empty() && buffer->bytes.size() - drop > target) {
            drop += buffer->entrySizes.front();
            buffer->entrySizes.pop_front();
        }
        buffer->bytes.remove(header.size(), drop);
    }
    buffer->bytes.append(entry);
    buffer->entrySizes.push_back(entry.size());
}

void CLoggerPrivate::handOverFullAuditBuffer(int kind)
{
    // A sink that logs during logResult comes back here; the flag stops it from starting a
    // hand-over inside the first one.
    if (m_handingOver || !m_auditLog || !m_auditLog->isReady()) {
        return;
    }
    const AuditBuffer* buffer = bufferForCode(kind);
    // The size includes the header, so less than 1024 bytes of entries is enough.
    if (buffer != nullptr && buffer->bytes.size() > AuditHandOverBytes) {
        offerAuditBuffer(kind);
    }
}

void CLoggerPrivate::offerAuditBuffer(int code)
{
    AuditBuffer* buffer = bufferForCode(code);
    // The feeder logs while it works; whatever it adds meanwhile lands in a fresh
    // buffer and must survive whether or not this one is accepted.
    AuditBuffer offered;
    std::swap(offered, *buffer);
    m_handingOver = true;
    const bool accepted = m_auditLog->logResult(QString::fromUtf8(offered.bytes.constData()), code);
    m_handingOver = false;
    if (accepted) {
        return;
    }
    // Refused: the old entries go back first and the newer ones are appended after them, which
    // keeps the order oldest first. The size limit applies again and may drop the oldest.
    const AuditBuffer added = std::move(*buffer);
    *buffer = std::move(offered);
    appendEntries(added, code);
}

void CLoggerPrivate::appendEntries(const AuditBuffer& buffer, int code)
{
    if (buffer.bytes.isEmpty()) {
        return;
    }
    // The receiving buffer has a header already, so this one's is cut off. Sizes of 50 and 70 then
    // give the entries at 0 and 50.
    const QByteArray tail = buffer.bytes.mid(m_auditHeader.toUtf8().size());
    int pos = 0;
    for (int size : buffer.entrySizes) {
        appendAuditBuffer(tail.mid(pos, size), code);
        pos += size;
    }
}

void CLoggerPrivate::takeAuditBuffers(CLoggerPrivate& other)
{
    for (int code : kAuditCodes) {
        AuditBuffer* mine = bufferForCode(code);
        // The other's buffer can be moved in whole because every logger builds the same header;
        // only this one's own entries need appending behind it.
        AuditBuffer own = std::move(*mine);
        *mine = std::move(*other.bufferForCode(code));
        *other.bufferForCode(code) = AuditBuffer();
        appendEntries(own, code);
    }
}

void CLoggerPrivate::ensureAuditLog()
{
    if (m_auditLog) {
        return;
    }
    AuditSinkFactory factory;
    {
        std::lock_guard<std::mutex> lock(gFactoryMutex);
        // The factory is copied and then called without the lock, so a factory that itself sets a
        // factory or builds a sink for another logger does not deadlock.
        factory = gAuditSinkFactory;
    }
    if (!factory) {
        return;
    }
    // Stored only once built: entries logged by the constructor find no feeder.
    std::unique_ptr<CAuditSink> created(factory());
    m_auditLog = std::move(created);
}

// Offers every buffer that holds anything, whatever its size. Without a ready sink, or from inside
// a hand-over, the buffers stay as they are; a refused one is kept for the next try.
void CLoggerPrivate::flushAudit()
{
    ensureAuditLog();
    if (!m_auditLog || !m_auditLog->isReady() || m_handingOver) {
        return;
    }
    for (int code : kAuditCodes) {
        if (!bufferForCode(code)->bytes.isEmpty()) {
            offerAuditBuffer(code);
        }
    }
}

// Goes straight to the sink, past the buffers, the suppression flag and the isReady check. Without
// a sink the message is dropped.
void CLoggerPrivate::writeAudit(const QString& message, int code, const QString& detail, bool flag, int destinationMask,
                                int number)
{
    ensureAuditLog();
    if (m_auditLog) {
        m_auditLog->write(message, code, detail, flag, destinationMask, number);
    }
}
