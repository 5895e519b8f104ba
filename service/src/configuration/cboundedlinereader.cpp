/*
 * Splits a file into lines while holding memory and total input within the caller's limits. The
 * constructor opens the descriptor but only remembers a failure, which the first call of next
 * reports. After that next searches the buffer for a line break and calls fill for more bytes
 * until it has a line, the end or a breach of a limit. Every failure goes through fail, which
 * makes the reader refuse all later calls.
 */
#include "cboundedlinereader.h"

#include "cfilecopy.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace {

const int kReadBytes = 64 * 1024;

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

CBoundedLineReader::CBoundedLineReader(const QString& path, qint64 maxFileBytes, int maxLineBytes)
    : m_maxFileBytes(maxFileBytes), m_maxLineBytes(maxLineBytes)
{
    // Opened as a copy opens its source, a link followed: the administrator named the path.
    std::string refused;
    m_fd = CFileCopy::openSource(QFile::encodeName(path).toStdString(), CFileCopy::Links::Follow, &refused);
    if (m_fd < 0) {
        // A source refused for what it is gives its own reason; otherwise errno tells why the open
        // failed.
        m_openFailure = refused.empty() ? errnoText() : QStringLiteral("it is %1").arg(QString::fromStdString(refused));
    }
}

CBoundedLineReader::~CBoundedLineReader()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

CBoundedLineReader::Next CBoundedLineReader::fail(const QString& reason, QString& why)
{
    m_failed = true;
    // Drops the bytes already read, so nothing of a rejected file is handed out later.
    m_buffer.clear();
    m_position = 0;
    why = reason;
    return Next::Failed;
}

bool CBoundedLineReader::fill(QString& why)
{
    // What was handed out goes first, so the buffer holds one line and one read at most.
    m_buffer.remove(0, m_position);
    m_position = 0;
    const int held = m_buffer.size();
    m_buffer.resize(held + kReadBytes);
    ssize_t n = -1;
    do {
        // A read broken off by a signal is repeated and does not count as a failure.
        n = ::read(m_fd, m_buffer.data() + held, kReadBytes);
    } while (n < 0 && errno == EINTR);
    m_buffer.resize(held + (n > 0 ? int(n) : 0));
    if (n < 0) {
        why = errnoText();
        return false;
    }
    // Only a read of zero bytes marks the end. A short read does not, so the loop in next asks
    // again.
    m_atEnd = n == 0;
    m_total += n;
    // Checked after each read on the bytes really received; a file of exactly the limit still
    // passes.
    if (m_total > m_maxFileBytes) {
        why = QStringLiteral("it holds more than %1 bytes").arg(m_maxFileBytes);
        return false;
    }
    return true;
}

CBoundedLineReader::Next CBoundedLineReader::next(QByteArray& line, QString& why)
{
    line.clear();
    if (m_failed) {
        why = QStringLiteral("the reading has ended");
        return Next::Failed;
    }
    if (m_fd < 0) {
        return fail(m_openFailure, why);
    }
    ++m_number;
    int end = -1;
    for (;;) {
        end = m_buffer.indexOf('\n', m_position);
        // A line break may follow a carriage return: one byte more waits for it.
        if (end >= 0 || m_buffer.size() - m_position > m_maxLineBytes + 1) {
            break;
        }
        if (m_atEnd) {
            if (m_position >= m_buffer.size()) {
                // No line was found, so the count made on entry is taken back.
                --m_number;
                return Next::End;
            }
            break;
        }
        QString reason;
        if (!fill(reason)) {
            return fail(reason, why);
        }
    }
    const int stop = end >= 0 ? end : m_buffer.size();
    // Computed only after the loop, because fill moves the unread bytes to the front and resets
    // m_position.
    int length = stop - m_position;
    if (length > 0 && m_buffer.at(m_position + length - 1) == '\r') {
        --length;
    }
    if (length > m_maxLineBytes) {
        return fail(QStringLiteral("line %1 is longer than %2 bytes").arg(m_number).arg(m_maxLineBytes), why);
    }
    line = m_buffer.mid(m_position, length);
    m_position = end >= 0 ? end + 1 : m_buffer.size();
    return Next::Line;
}
