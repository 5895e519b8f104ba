#pragma once

#include "auditcodetype.h"
#include "cauditsink.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <memory>

// The program's feeder "NUV" of the controller's health log, behind the logger's audit
// sink (main installs it; the logger owns the one instance and calls it under its own
// lock, so the feeder takes none). It registers class and feeder when built, describes a
// code type with the fields of its record form before every record of it, and writes
// the logger's buffers as log records and single results as event records. It goes by
// whichever road the health-log client is on: the host channel, or HTTPS once the
// Redfish access object has handed the client a session token.
//
// Owns its seven code types. Keeps the channel library started for its whole life, so
// its channel does not depend on another user of the channel.
class CAuditLog : public QObject, public CAuditSink
{
public:
    // Destination bits of write().
    enum Destination : int {
        DestinationSystemLog = 0x1,
        DestinationHealthLog = 0x2,
    };
    // Bytes of one record, as registered for the feeder.
    static constexpr int RecordSize = 976;
    // Bytes of GUID and text in one record; the rest is the flag and NUL bytes.
    static constexpr int PieceBudget = 971;

    CAuditLog();
    ~CAuditLog() override;
    CAuditLog(const CAuditLog&) = delete;
    CAuditLog& operator=(const CAuditLog&) = delete;

    bool isReady() const override { return m_isReady; }
    int destinationMask() const { return m_destinationMask; }

    // The logger's hand-over of the buffer of AuditKind 1, 7 or 8, as log records; true
    // when the last piece was written. Not ready: tries the registration again and
    // answers false, so the logger keeps the buffer.
    bool logResult(const QString& text, int kind) override;
    // The code is not used.
    bool write(const QString& message, int result, const QString& prefix, bool summary, int mask, int code) override;

    // The text in the pieces of its records: the UTF-8 of each at most budget bytes, cut
    // between characters; an empty text is one empty piece.
    static QStringList splitIntoPieces(const QString& text, int budget);
    // 1 the first of several pieces, 2 a middle one, 3 the last or only one.
    static int pieceFlag(int piece, int pieces);

private:
    using Descriptor = std::array<uint8_t, 96>;

    void init();
    void initialise();
    bool initLibrary();
    bool allocateClass();
    bool registerFeeder();
    void describeCode(AuditCodeType* codeType);
    bool describeCodeDescriptor(const Descriptor& descriptor);
    bool describeFields(const AuditCodeType& codeType, Descriptor& descriptor);
    bool uploadFieldDescriptors(Descriptor& descriptor, int code);
    bool UploadFieldDescriptor(const Descriptor& descriptor);
    bool setFeederCode(int code);
    static std::unique_ptr<AuditCodeType> createCodeType(int code);
    int logRecord(int selector, const QString& data, const QString& guid, int piece, int pieces, bool event);
    bool logInstallResult(int selector, QString text, const QString& guid, bool summary, const QString& prefix,
                          bool event);
    bool logToHealthLog(const QString& message, int result, const QString& prefix, bool summary);
    bool reinitialiseAndLog(const QString& message, int result, const QString& prefix, bool summary);
    bool writeSyslog(QString message, int result, int code, const QString& prefix, bool summary);
    void cleanup();
    void unregisterFeeder();
    void terminateLibrary();

    int32_t m_destinationMask = DestinationSystemLog | DestinationHealthLog;
    bool m_isReady = false;
    std::unique_ptr<AuditCodeType> m_criticalCode;
    std::unique_ptr<AuditCodeType> m_warningCode;
    std::unique_ptr<AuditCodeType> m_informationCode;
    std::unique_ptr<AuditCodeType> m_componentInstallationCode;
    std::unique_ptr<AuditCodeType> m_onDemandCode;
    std::unique_ptr<AuditCodeType> m_serviceCode;
    std::unique_ptr<AuditCodeType> m_installerCode;
    QString m_installationGuid;
    int32_t m_classNumber = 0;
    int32_t m_feederHandle = 0;
    bool m_channelLibraryStarted = false;
};
