/*
 * Writes audit messages to the controller's health log and to syslog. Construction runs init,
 * which builds the code types and registers class and feeder; registerFeeder alone sets m_isReady,
 * and a failed description clears it again. Both logResult and write reach logInstallResult, which
 * cuts the text into pieces and hands each to logRecord. That picks the code type, has
 * describeCode announce it with its fields, and sends the bytes laid out by recordData. The field
 * tables, recordData and PieceBudget describe one record layout and must change together.
 */
#include "cauditlog.h"

#include "cglobal.h"
#include "clogger.h"
#include "csyslog.h"
#include "healthlog/ledgerbox.h"
#include "tunl.h"

#include <QByteArray>

#include <cstring>

#include <syslog.h>

// The feeder's entries name one source for all its lines.
#define AUDIT_LOG(level, message) nuvLog((level), kSourceFile, __LINE__, (message), AK_NONE)

namespace {

const char kSourceFile[] = "service/src/auditlog";
const char kFeederName[] = "NUV";
const uint32_t kFeederFlags = 0x2000000;
// The controller's answer for a feeder handle it no longer knows.
const int kUnknownHandle = 5;
// The name takes bytes 8 to 94 of the 96-byte descriptor. Byte 95 is not written, so it keeps the
// zero it was created with and ends even a name that fills all 87 bytes.
const size_t kNameOffset = 8;
const size_t kNameLength = 87;

struct CodeTypeEntry
{
    int code;
    int severity;
    const char* description;
};

// There is no code 5.
const CodeTypeEntry kCodeTypes[] = {
    {1, 5, "NUV Component Installation Logs"},
    {2, 3, "NUV Information Logs"},
    {3, 2, "NUV Warning Event"},
    {4, 1, "NUV Critical Event"},
    {6, 5, "NUV OnDemand Logs"},
    {7, 5, "NUV Service Logs"},
    {8, 5, "NUV Installer Logs"},
};

struct FieldSpec
{
    const char* name;
    uint8_t type;
    uint8_t size;
};

// The order is that of the bytes in recordData: the two-byte flag, then the GUID and the text. The
// two texts are declared with size 0 and end at their NUL in the record.
const FieldSpec kLogFields[] = {
    {"Installation Flags", 2, 2},
    {"Installation GUID", 1, 0},
    {"Installation Data", 1, 0},
};
const FieldSpec kEventFields[] = {
    {"Installation GUID", 1, 0},
    {"Event Data", 1, 0},
};

// Codes 1, 6, 7 and 8 carry log records; the others event records.
bool isLogRecordCode(int code)
{
    // Has to agree with the codes logRecord picks for events, which are 2, 3 and 4: it selects the
    // field table, while the event argument selects the bytes.
    return code == 1 || code == 6 || code == 7 || code == 8;
}

void putName(std::array<uint8_t, 96>& descriptor, const char* name)
{
    std::memset(descriptor.data() + kNameOffset, 0, kNameLength);
    std::strncpy(reinterpret_cast<char*>(descriptor.data() + kNameOffset), name, kNameLength);
}

// The text's UTF-8 up to its first NUL, which the controller would end it at anyway.
QByteArray untilNul(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0) {
        bytes.truncate(nul);
    }
    return bytes;
}

// Lays out one record. A log record with flag 3, GUID "G" and text "ab" becomes 00 03 'G' 00 'a'
// 'b' 00; an event drops the first two bytes. That is at most four bytes beside GUID and text, so
// a full piece gives 975 of the 976 bytes registered.
QByteArray recordData(bool event, int flag, const QString& guid, const QString& data)
{
    QByteArray record;
    if (!event) {
        record.append('\0');
        record.append(static_cast<char>(flag));
    }
    record.append(untilNul(guid));
    record.append('\0');
    record.append(untilNul(data));
    record.append('\0');
    return record;
}

QString resultWords(int result)
{
    if (result == 0) {
        return QStringLiteral(" Installation Success");
    }
    if (result < 0) {
        return QStringLiteral(" Installation Failed");
    }
    if (result == 1) {
        return QStringLiteral(" Installation Success, Reboot Required");
    }
    if (result == 2) {
        return QStringLiteral(" Installation not needed, Upto Date");
    }
    return QString();
}

// Bytes of one character in UTF-8; a lone surrogate counts as the replacement character.
int utf8Length(ushort unit)
{
    if (unit < 0x80) {
        return 1;
    }
    if (unit < 0x800) {
        return 2;
    }
    return 3;
}

} // namespace

CAuditLog::CAuditLog() : QObject(nullptr)
{
    init();
}

CAuditLog::~CAuditLog()
{
    // The feeder is unregistered while the channel library still runs, since that call may travel
    // over the host channel.
    cleanup();
    if (m_channelLibraryStarted) {
        TunlTerminate();
    }
}

void CAuditLog::init()
{
    // Registered anew below; nothing is handed over meanwhile.
    m_isReady = false;
    // New objects each time, so isDescribed is false again and pointers to the former code types
    // become invalid. All seven codes stand in kCodeTypes, so no member is null afterwards.
    m_componentInstallationCode = createCodeType(1);
    m_onDemandCode = createCodeType(6);
    m_serviceCode = createCodeType(7);
    m_installerCode = createCodeType(8);
    m_criticalCode = createCodeType(4);
    m_warningCode = createCodeType(3);
    m_informationCode = createCodeType(2);
    initialise();
}

void CAuditLog::initialise()
{
    if (!initLibrary()) {
        AUDIT_LOG(LL_ERROR, QStringLiteral("Initialize ledgerbox lib failed"));
        return;
    }
    if (!allocateClass()) {
        return;
    }
    registerFeeder();
}

bool CAuditLog::initLibrary()
{
    // Started once per object although init may run many times; the destructor gives back that one
    // start.
    if (!m_channelLibraryStarted) {
        TunlInitialize(nullptr);
        m_channelLibraryStarted = true;
    }
    const bool started = InitLedgerboxLibrary();
    if (!started) {
        AUDIT_LOG(LL_INFO, QStringLiteral("InitLedgerboxLibrary failed"));
    }
    return started;
}

bool CAuditLog::allocateClass()
{
    m_classNumber = AllocateLedgerboxClass(kFeederName);
    // -1, or -61 when the controller refuses for rate: no class a feeder can join.
    if (m_classNumber < 1) {
        AUDIT_LOG(LL_INFO, QStringLiteral("AllocateLedgerboxClass failed"));
        AUDIT_LOG(LL_ERROR, QStringLiteral("ZQNUV Allocation class Failed"));
        return false;
    }
    return true;
}

bool CAuditLog::registerFeeder()
{
    // The call takes the handle by address, so the old value goes in with it. What comes back is
    // kept even when the call fails, and the second message below shows it.
    uint32_t handle = static_cast<uint32_t>(m_feederHandle);
    const int result = RegisterLedgerboxFeeder(kFeederName, m_classNumber, kFeederFlags, RecordSize, &handle);
    m_feederHandle = static_cast<int32_t>(handle);
    if (result != 0) {
        AUDIT_LOG(LL_INFO, QStringLiteral("RegisterLedgerboxFeeder failed %1").arg(result));
        AUDIT_LOG(LL_INFO, QStringLiteral("Feeder Registration failed %1").arg(m_feederHandle));
        return false;
    }
    m_isReady = true;
    return true;
}

// Describes the code, then its fields, then sets the code on the feeder, stopping at the first
// failure. A failure clears m_isReady, so the next logResult or health-log write registers anew. A
// code type described earlier keeps isDescribed, and logRecord then still sends its record.
void CAuditLog::describeCode(AuditCodeType* codeType)
{
    if (codeType == nullptr) {
        AUDIT_LOG(LL_INFO, QStringLiteral("bb init data object is NULL"));
        return;
    }
    Descriptor descriptor{};
    descriptor[0] = 0x84;
    descriptor[1] = static_cast<uint8_t>(m_classNumber);
    descriptor[2] = static_cast<uint8_t>(codeType->code);
    descriptor[4] = static_cast<uint8_t>(codeType->severity & 0x0F);
    descriptor[6] = 1;
    putName(descriptor, codeType->description.toUtf8().constData());

    // The order matters: uploadFieldDescriptors overwrites this buffer, so the code's own
    // descriptor has to be sent first.
    if (describeCodeDescriptor(descriptor) && describeFields(*codeType, descriptor) && setFeederCode(codeType->code)) {
        codeType->isDescribed = true;
        return;
    }
    m_isReady = false;
    if (!codeType->isDescribed) {
        AUDIT_LOG(LL_WARN, QStringLiteral("Describe code failed."));
    }
}

bool CAuditLog::describeCodeDescriptor(const Descriptor& descriptor)
{
    const int result = DescribeLedgerboxCode(static_cast<uint32_t>(m_feederHandle), static_cast<int>(descriptor.size()),
                                             descriptor.data());
    if (result != 0) {
        AUDIT_LOG(LL_INFO, QStringLiteral("DescribeLedgerboxCode failed %1").arg(result));
    }
    return result == 0;
}

bool CAuditLog::describeFields(const AuditCodeType& codeType, Descriptor& descriptor)
{
    return uploadFieldDescriptors(descriptor, codeType.code);
}

bool CAuditLog::uploadFieldDescriptors(Descriptor& descriptor, int code)
{
    const bool log = isLogRecordCode(code);
    const FieldSpec* fields = log ? kLogFields : kEventFields;
    const int count = log ? 3 : 2;
    // The code descriptor's buffer becomes each field's in turn.
    descriptor[0] |= 0x0C;
    for (int i = 0; i < count; ++i) {
        descriptor[3] = static_cast<uint8_t>(i);
        // The upper four bits take the field type and the lower four keep the severity: type 2
        // with severity 5 gives 0x25, and a following field of type 1 gives 0x15.
        descriptor[4] = static_cast<uint8_t>((descriptor[4] & 0x0F) | (fields[i].type << 4));
        descriptor[5] = fields[i].size;
        putName(descriptor, fields[i].name);
        if (!UploadFieldDescriptor(descriptor)) {
            return false;
        }
    }
    return true;
}

// Sends one field descriptor and recovers once when the handle is unknown: it allocates a class,
// registers the feeder and repeats the call with the new handle. It does this without init, which
// would free the code type that logRecord and describeCode are still working on.
bool CAuditLog::UploadFieldDescriptor(const Descriptor& descriptor)
{
    const int size = static_cast<int>(descriptor.size());
    int result = DescribeLedgerboxField(static_cast<uint32_t>(m_feederHandle), size, descriptor.data());
    if (result == kUnknownHandle) {
        AUDIT_LOG(LL_INFO, QStringLiteral("UploadFieldDescriptor: Invalid handle; calling InitFeeders"));
        m_feederHandle = -1;
        if (allocateClass()) {
            if (!registerFeeder()) {
                return false;
            }
            result = DescribeLedgerboxField(static_cast<uint32_t>(m_feederHandle), size, descriptor.data());
        }
    }
    if (result == 0) {
        return true;
    }
    AUDIT_LOG(LL_INFO, QStringLiteral("UploadFieldDescriptor: DescribeLedgerboxField failed %1").arg(result));
    return false;
}

bool CAuditLog::setFeederCode(int code)
{
    const int result = SetLedgerboxFeederCode(static_cast<uint32_t>(m_feederHandle), code, m_classNumber);
    if (result != 0) {
        AUDIT_LOG(LL_INFO, QStringLiteral("SetLedgerboxFeederCode failed %1").arg(result));
    }
    return result == 0;
}

std::unique_ptr<AuditCodeType> CAuditLog::createCodeType(int code)
{
    for (const CodeTypeEntry& entry : kCodeTypes) {
        if (entry.code == code) {
            std::unique_ptr<AuditCodeType> codeType(new AuditCodeType);
            codeType->severity = entry.severity;
            codeType->description = QString::fromLatin1(entry.description);
            codeType->code = entry.code;
            return codeType;
        }
    }
    return nullptr;
}

// The last piece is tested first so that a single piece counts as last: 1 of 1 gives 3, while 1, 2
// and 3 of 3 give 1, 2 and 3. A piece number beyond the count gives 0.
int CAuditLog::pieceFlag(int piece, int pieces)
{
    if (piece == pieces) {
        return 3;
    }
    if (pieces < piece) {
        return 0;
    }
    return piece == 1 ? 1 : 2;
}

// Walks the UTF-16 units and adds up their UTF-8 bytes, closing a piece before the character that
// would pass the budget. With budget 3, "abé" counts 1, 2 and then 4, so the pieces are "ab" and
// "é". A budget of 0 or less, left when the GUID alone uses up PieceBudget, puts each character in
// a piece of its own.
QStringList CAuditLog::splitIntoPieces(const QString& text, int budget)
{
    QStringList pieces;
    int start = 0;
    int bytes = 0;
    int i = 0;
    while (i < text.size()) {
        const ushort unit = text.at(i).unicode();
        const bool pair =
            QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text.at(i + 1).unicode());
        const int length = pair ? 4 : utf8Length(unit);
        // A character never splits; one that alone exceeds the budget still gets a piece.
        if (bytes + length > budget && i > start) {
            pieces.append(text.mid(start, i - start));
            start = i;
            bytes = 0;
        }
        bytes += length;
        i += pair ? 2 : 1;
    }
    pieces.append(text.mid(start));
    return pieces;
}

// Sends one piece and answers 0 when it was taken. For an event the selector is a result: 0 or 2
// is information, 1 a warning, below 0 critical; above 2 no code fits, nothing is sent and the
// answer is 1. For a log record it is a kind: 7 depends on the service mode, 8 is the installer's,
// and the rest goes to the installation code.
int CAuditLog::logRecord(int selector, const QString& data, const QString& guid, int piece, int pieces, bool event)
{
    AuditCodeType* codeType = nullptr;
    bool chosen = true;
    QString word;
    if (event) {
        if (selector == 0 || selector == 2) {
            codeType = m_informationCode.get();
            word = selector == 0 ? QStringLiteral("success") : QStringLiteral("information");
        } else if (selector < 0) {
            codeType = m_criticalCode.get();
            word = QStringLiteral("failure");
        } else if (selector == 1) {
            codeType = m_warningCode.get();
            word = QStringLiteral("non-critical");
        } else {
            chosen = false;
        }
    } else if (selector == 7) {
        const bool service = CGlobal::isServiceMode();
        codeType = service ? m_serviceCode.get() : m_onDemandCode.get();
        word = service ? QStringLiteral("service log") : QStringLiteral("onDemand log");
    } else if (selector == 8) {
        codeType = m_installerCode.get();
        word = QStringLiteral("Installer log");
    } else {
        codeType = m_componentInstallationCode.get();
        word = selector == 1 ? QStringLiteral("component configuration log") : QStringLiteral("Installation log");
    }

    int result = 1;
    if (chosen && codeType == nullptr && event && selector == 0) {
        AUDIT_LOG(LL_INFO, QStringLiteral("m_pInfoBbInitData is NULL"));
    } else if (codeType != nullptr) {
        // Described before every record: the controller may have forgotten the feeder.
        describeCode(codeType);
        if (codeType->isDescribed) {
            const QByteArray record = recordData(event, pieceFlag(piece, pieces), guid, data);
            // The handle is read only after describeCode, which may have replaced it.
            result = LogLedgerboxData(static_cast<uint32_t>(m_feederHandle), record.constData(), record.size());
        } else {
            AUDIT_LOG(LL_INFO, QStringLiteral("Registering NUV Code Type for %1, failed").arg(word));
        }
    }
    if (result != 0) {
        AUDIT_LOG(LL_INFO, QStringLiteral("Failed to Logged the Message to Ledgerbox with error code %1").arg(result));
    }
    return result;
}

// Only an event summary rebuilds the text from prefix and result. Each record repeats the GUID, so
// its bytes come off the budget of each piece: 36 bytes of GUID leave 935 for text. A failed piece
// does not stop those after it, and the answer speaks for the last piece alone.
bool CAuditLog::logInstallResult(int selector, QString text, const QString& guid, bool summary, const QString& prefix,
                                 bool event)
{
    if (event && summary) {
        text = prefix + resultWords(selector);
    }
    // Cut by UTF-8 bytes, so that texts beyond ASCII fit their records too.
    const QStringList pieces = splitIntoPieces(text, PieceBudget - untilNul(guid).size());
    int result = 1;
    for (int i = 0; i < pieces.size(); ++i) {
        result = logRecord(selector, pieces.at(i), guid, i + 1, pieces.size(), event);
        AUDIT_LOG(LL_INFO, QStringLiteral("The return code from Ledgerbox is: %1").arg(result));
    }
    return result == 0;
}

bool CAuditLog::logResult(const QString& text, int kind)
{
    if (!m_isReady) {
        init();
        return false;
    }
    m_installationGuid = CGlobal::getInstallationGuid();
    return logInstallResult(kind, text, m_installationGuid, false, QString(), false);
}

// A plain message is one event. A summary writes an event made of prefix and result words, then
// the message itself as log records. The second step runs only after the first succeeded, which
// needs a result of 2 or less, so its selector is never 7 or 8 and the installation code takes it.
bool CAuditLog::logToHealthLog(const QString& message, int result, const QString& prefix, bool summary)
{
    m_installationGuid = CGlobal::getInstallationGuid();
    if (!summary) {
        return logInstallResult(result, message, m_installationGuid, false, prefix, true);
    }
    if (!logInstallResult(result, message, m_installationGuid, true, prefix, true)) {
        return false;
    }
    return logInstallResult(result, message, m_installationGuid, false, QString(), false);
}

bool CAuditLog::reinitialiseAndLog(const QString& message, int result, const QString& prefix, bool summary)
{
    init();
    if (!m_isReady) {
        return false;
    }
    return logToHealthLog(message, result, prefix, summary);
}

bool CAuditLog::writeSyslog(QString message, int result, int /*code*/, const QString& prefix, bool summary)
{
    if (summary) {
        message = prefix + resultWords(result);
    }
    CSyslog::send(LOG_INFO, message.toUtf8().toStdString());
    return true;
}

bool CAuditLog::write(const QString& message, int result, const QString& prefix, bool summary, int mask, int code)
{
    // A destination needs its bit in both masks: a mask of 1 against the member's 3 leaves only
    // the system log.
    const int effective = mask & m_destinationMask;
    if ((effective & DestinationSystemLog) != 0 && !writeSyslog(message, result, code, prefix, summary)) {
        return false;
    }
    if ((effective & DestinationHealthLog) != 0) {
        // The health log gets two tries: one with the present registration, and one after init if
        // that was not ready or failed.
        if (m_isReady && logToHealthLog(message, result, prefix, summary)) {
            return true;
        }
        if (reinitialiseAndLog(message, result, prefix, summary)) {
            return true;
        }
    }
    AUDIT_LOG(LL_WARN, QStringLiteral("Log to Ledgerbox failed"));
    return false;
}

void CAuditLog::cleanup()
{
    AUDIT_LOG(LL_INFO, QStringLiteral("In cleanup of AuditLog"));
    if (m_isReady) {
        // The feeder has to go first, while the library that carries the call is still started.
        unregisterFeeder();
        terminateLibrary();
        m_isReady = false;
    }
}

void CAuditLog::unregisterFeeder()
{
    if (m_feederHandle != 0) {
        const int result = UnregisterLedgerboxFeeder(static_cast<uint32_t>(m_feederHandle));
        if (result != 0) {
            AUDIT_LOG(LL_INFO, QStringLiteral("UnregisterLedgerboxFeeder failed %1").arg(result));
        }
        m_feederHandle = 0;
    }
}

void CAuditLog::terminateLibrary()
{
    TerminateLedgerboxLibrary();
}
