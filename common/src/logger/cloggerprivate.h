#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <map>
#include <memory>

class CAuditSink;
class QFile;

// The working half of CLogger: owns the open log files, the three audit buffers and
// the audit sink it was given (the health-log feeder). Not locked itself; CLogger calls it under its mutex.
class CLoggerPrivate : public QObject
{
public:
    // Entries that reach the audit buffers once they pass this size are handed over.
    static constexpr int AuditHandOverBytes = 1024;
    // Bound of each audit buffer while the feeder is not ready or refuses it.
    static constexpr int AuditBufferLimitBytes = 1024 * 1024;
    // Longest system-log text sent; a longer one is replaced by a notice.
    static constexpr int SyslogLimitBytes = 1500;

    using AuditSinkFactory = std::function<CAuditSink*()>;

    CLoggerPrivate(const int widths[2], int format);
    ~CLoggerPrivate() override;
    CLoggerPrivate(const CLoggerPrivate&) = delete;
    CLoggerPrivate& operator=(const CLoggerPrivate&) = delete;

    bool addDevice(const QString& category, const QString& title);
    void write(const QString& category, const QString& levelText, const QDateTime& time, const QString& source,
               const QString& extra, const QString& message, int kind);

    // Lines at "\n", each cut into pieces of width characters (boxed: framed as
    // "| piece |" of exactly width characters); every text gives at least one piece.
    static QStringList splitMessage(const QString& text, int width, bool boxed);
    // "MMM-dd-yyyy hh:mm:ss:zzz ap" with English names whatever the process locale.
    static QString formatTime(const QDateTime& time);
    // The local time of an entry, in the zone read when the last logger was made.
    static QDateTime now();

    void appendAuditBuffer(const QByteArray& entry, int kind);
    void handOverFullAuditBuffer(int kind);
    void ensureAuditLog();
    void flushAudit();
    void writeAudit(const QString& message, int code, const QString& detail, bool flag, int destinationMask,
                    int number);
    // The other's audit texts become the oldest of this one's; the other keeps none.
    void takeAuditBuffers(CLoggerPrivate& other);

    bool auditSuppressed() const { return m_auditSuppressed; }
    void setAuditSuppressed(bool suppressed) { m_auditSuppressed = suppressed; }

    // How the sink is built; nullptr leaves the logger without one.
    static void setAuditSinkFactory(AuditSinkFactory factory);

private:
    struct AuditBuffer
    {
        QByteArray bytes;           // header, then whole entries
        std::deque<int> entrySizes; // oldest first
    };

    QByteArray writeDefaultEntry(QFile* device, const QString& levelText, const QString& time, const QString& source,
                                 const QString& extra, const QString& message);
    QByteArray writeHeaderEntry(QFile* device, const QString& levelText, const QString& time, const QString& source,
                                const QString& extra, const QString& message);
    QByteArray writeColumnEntry(QFile* device, const QString& levelText, const QString& time, const QString& source,
                                const QString& extra, const QString& message);
    void writeBanner(QFile* device, const QString& title);
    AuditBuffer* bufferForKind(int kind);
    AuditBuffer* bufferForCode(int code);
    void offerAuditBuffer(int code);
    // Appends the buffer's entries, oldest first, under the code.
    void appendEntries(const AuditBuffer& buffer, int code);

    std::unique_ptr<CAuditSink> m_auditLog;
    std::map<QString, std::unique_ptr<QFile>> m_devices;
    int m_widths[2];
    int m_format;
    QString m_auditHeader;
    AuditBuffer m_auditBuffers[3]; // codes 1, 7, 8
    bool m_auditSuppressed = false;
    bool m_handingOver = false;
};

// Sends a text to the system log one line per message (text as data, never as format);
// a text over 1500 UTF-8 bytes is replaced by one LOG_ERR notice.
void MultipleLineSyslog(int priority, const QString& text);
