#pragma once

#include <QByteArray>
#include <QString>

// The lines of a file from outside, one at a time: only a regular file (a link the
// administrator named is followed), opened without waiting, so that a FIFO or a device
// never holds the read up or feeds it without end, and read until the read itself
// reports the end, since a file's claimed size may not be what it holds. A file over
// maxFileBytes, a line over maxLineBytes and a failed read end the reading; at most one
// line and one read's worth is ever held.
//
// Owns its descriptor.
class CBoundedLineReader
{
public:
    enum class Next { Line, End, Failed };

    CBoundedLineReader(const QString& path, qint64 maxFileBytes, int maxLineBytes);
    ~CBoundedLineReader();
    CBoundedLineReader(const CBoundedLineReader&) = delete;
    CBoundedLineReader& operator=(const CBoundedLineReader&) = delete;

    // The next line without its line break ("\n" or "\r\n"); the last may have none.
    // Failed sets why (no content of the file) and ends the reading.
    Next next(QByteArray& line, QString& why);

private:
    // One read into the buffer; false with why on failure.
    bool fill(QString& why);
    Next fail(const QString& reason, QString& why);

    int m_fd = -1;
    QString m_openFailure;
    const qint64 m_maxFileBytes;
    const int m_maxLineBytes;
    QByteArray m_buffer; // what was read and not handed out, from m_position
    int m_position = 0;
    qint64 m_total = 0;
    int m_number = 0;
    bool m_atEnd = false;
    bool m_failed = false;
};
