/*
 * Sends health-log operations to the controller as fixed-size binary records, over a local channel
 * or, while a token is set, as HTTPS posts. The public feeder calls hand a lambda that checks the
 * arguments and fills the request to Call, and get an integer back from the reply.
 * ExecuteLedgerboxRequest picks the road for the exchange. Both roads share one State: httpsMutex
 * guards the token, signing key and target, the recursive mutex guards the channel. A token must
 * be set before InitLedgerboxLibrary, which then prepares a signing key instead of opening the
 * channel.
 */
#include "healthlog/ledgerbox.h"

#include "ledgerboxrequest.h"

#include "vnic/vnicconstants.h"
#include "zqdebuglog.h"
#include "zqmemory.h"
#include "zqrc.h"
#include "zqtext.h"

#include <cstring>
#include <mutex>

namespace ledgerbox {

namespace {

constexpr uint8_t kServiceId = 0x11;

// Stores the low byte first whatever the host's byte order: 0x0102 becomes 02 01.
void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

} // namespace

State& state()
{
    // A function-local static is built on first use, and the language makes that safe when several
    // threads arrive together.
    static State s;
    return s;
}

// The token is the mode switch: there is no separate flag, so setting or clearing it changes the
// road of the next request.
bool httpsMode()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.httpsMutex);
    return !s.token.IsEmpty();
}

// A session holds its own copies of the secrets, so they are wiped whenever one goes out of scope,
// on failure paths too.
HttpsSession::~HttpsSession()
{
    token.WipeAndClear();
    signingKey.WipeAndClear();
}

// Copies everything a post needs under one lock, so that token, key and target belong together.
// Returns false and leaves the session untouched when no token is set.
bool httpsSession(HttpsSession& session)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.httpsMutex);
    if (s.token.IsEmpty()) {
        return false;
    }
    session.token = s.token;
    session.signingKey = s.signingKey;
    session.address = s.address;
    session.port = s.port;
    // Lets a post notice a later stop: resolveTarget stores the address it found only if the
    // state's count still equals this one.
    session.drops = s.drops;
    return true;
}

// Low byte first, with no alignment needed: 0x11223344 is stored as 44 33 22 11. The caller must
// keep offset + 4 within the record.
void Request::put32(size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    }
}

void Request::putText(size_t offset, size_t width, const char* text)
{
    // Clearing the field and copying at most width - 1 characters guarantees a terminating zero. A
    // 40-character name in a 32-byte field keeps its first 31.
    std::memset(bytes + offset, 0, width);
    std::strncpy(reinterpret_cast<char*>(bytes + offset), text, width - 1);
}

void Request::putBytes(size_t offset, const void* data, size_t length)
{
    // memcpy must not be given a null pointer even for zero bytes, and an empty log entry may come
    // with null data.
    if (length > 0) {
        std::memcpy(bytes + offset, data, length);
    }
}

int32_t Reply::word(size_t offset) const
{
    // Built up in unsigned arithmetic, where shifting into the top bit is well defined. The bytes
    // C3 FF FF FF give 0xFFFFFFC3, which is -61 once cast.
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        v = v << 8 | bytes[offset + static_cast<size_t>(i)];
    }
    return static_cast<int32_t>(v);
}

// The inverse of word(). ExecuteLedgerboxRequest uses it to leave a failed post's code where
// FailureAnswer looks for it.
void Reply::setWord(size_t offset, int32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
    }
}

void InitializeLedgerboxRequest(Request& request, uint32_t group, uint32_t operation)
{
    // Fields that an operation does not fill must go out as zeros, not as leftovers of the
    // caller's memory.
    std::memset(request.bytes, 0, sizeof(request.bytes));
    put16(request.bytes, static_cast<uint16_t>(kLedgerboxRequestSize));
    // The 16-bit counter wraps without skipping a value: the 65536th request carries 0.
    put16(request.bytes + 2, static_cast<uint16_t>(state().sequence.fetch_add(1) + 1));
    request.bytes[6] = kServiceId;
    request.put32(8, group);
    request.put32(12, operation);
}

// True means that the exchange itself worked; the controller's own verdict is still in the reply's
// result word. A failed post leaves its code in word 8, while a failure on the channel is only
// logged.
bool ExecuteLedgerboxRequest(const Request& request, Reply& reply, const char* functionName)
{
    // The road and the session it goes with are read together: a stop in between must
    // not leave a post without its token.
    HttpsSession session;
    if (httpsSession(session)) {
        // httpsMutex is already free here, so a slow post does not block a login or a stop.
        const int rc = SendDataToOMBRIX(session, request, reply, functionName);
        if (rc != 0) {
            reply.setWord(8, rc);
            return false;
        }
        return true;
    }
    State& s = state();
    // Held across the exchange and a possible reset, so requests take turns on the channel and
    // TerminateLedgerboxLibrary cannot close it under one of them.
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (s.channel == nullptr) {
        zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, "%s: the health log has no channel\n", functionName);
        return false;
    }
    int status = TunlPacketExchange(s.channel, request.bytes, reply.bytes, static_cast<int>(kLedgerboxReplySize));
    // One retry at most, and only after a reset that worked. The same bytes are sent again, so the
    // retry carries the same sequence number.
    if (status != 0 && TunlNeedsReset(s.channel) != 0 && TunlReset(s.channel) == 0) {
        status = TunlPacketExchange(s.channel, request.bytes, reply.bytes, static_cast<int>(kLedgerboxReplySize));
    }
    if (status != 0) {
        zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, "%s: TunlPacketExchange failed (%d)\n", functionName, status);
    }
    return status == 0;
}

// Only -61, which a post returns for HTTP status 403, reaches the caller as itself; other failures
// become -1.
int FailureAnswer(const Reply& reply)
{
    return reply.word(8) == -61 ? -61 : -1;
}

// Handle 0 is refused on the channel but accepted while a token is set.
bool HandleUsable(uint32_t handle)
{
    return handle != 0 || httpsMode();
}

} // namespace ledgerbox

using namespace ledgerbox;

namespace {

// The list starts at offset 28, so the largest one ends at 988.
constexpr int kMaxDescriptorBytes = 960;
// The values also start at 28: 245 of them take 980 bytes and end at 1008.
constexpr int kMaxFilterCount = 245;

// These go into word 12 of the request. The file operations reuse the same numbers, and the group
// in word 8 tells them apart.
enum : uint32_t {
    kRegister = 1,
    kUnregister = 2,
    kFeederCode = 3,
    kDescribe = 4,
    kFilter = 5,
    kLogData = 6,
    kLogArray = 7,
    kLogInstanceField = 8,
    kLogInstance = 9,
    kLogStatic = 11,
    kAllocateClass = 13,
};

// One feeder operation, answered by the controller's result word.
template <class F> int feederCall(uint32_t operation, const char* functionName, F fill)
{
    return Call(kGroupFeeders, operation, functionName, fill, ResultWord);
}

int registerFeeder(const char* functionName, const char* name, int classNumber, uint32_t flags, int recordSize,
                   int recordCount, uint32_t* handle)
{
    return Call(
        kGroupFeeders, kRegister, functionName,
        [&](Request& r) {
            // Flag and count must agree: an array feeder without records is refused, and so is a
            // plain feeder with a count of 5.
            const bool array = (flags & kLedgerboxArrayFeederFlag) != 0;
            // The handle pointer is checked before anything is sent because the answer lambda
            // writes through it.
            if (name == nullptr || handle == nullptr || classNumber < 1 || classNumber > 255 || recordSize <= 0 ||
                array != (recordCount > 0)) {
                return false;
            }
            r.putText(16, 32, name);
            r.put32(48, static_cast<uint32_t>(classNumber));
            r.put32(52, flags);
            r.put32(56, static_cast<uint32_t>(recordSize));
            r.put32(60, static_cast<uint32_t>(recordCount));
            return true;
        },
        [&](const Reply& reply) {
            *handle = static_cast<uint32_t>(reply.word(12));
            // The handle has been stored by now whatever the result word says, so callers must
            // look at the return value before using it.
            return reply.word(8);
        });
}

int describe(uint32_t kind, uint32_t handle, int listSize, const void* list)
{
    return feederCall(kDescribe, "DescribeCore", [&](Request& r) {
        // The list must be a whole, non-zero number of descriptors. putBytes does not check the
        // size itself, so the upper limit has to be tested before it.
        if (!HandleUsable(handle) || list == nullptr || listSize < static_cast<int>(kLedgerboxDescriptorSize) ||
            listSize % static_cast<int>(kLedgerboxDescriptorSize) != 0 || listSize > kMaxDescriptorBytes) {
            return false;
        }
        r.put32(16, handle);
        r.put32(20, kind);
        r.put32(24, static_cast<uint32_t>(listSize));
        r.putBytes(28, list, static_cast<size_t>(listSize));
        return true;
    });
}

int logData(uint32_t operation, uint32_t handle, int instance, int field, const void* data, int size)
{
    return feederCall(operation, "LogCore", [&](Request& r) {
        // Size 0 is allowed, even with null data, and a negative size is refused, which
        // LogLedgerboxText relies on.
        if (!HandleUsable(handle) || instance < 0 || field < 0 || size < 0 || size > kLedgerboxMaxData ||
            (size > 0 && data == nullptr)) {
            return false;
        }
        r.put32(16, handle);
        r.put32(20, static_cast<uint32_t>(size));
        r.put32(24, static_cast<uint32_t>(instance));
        r.put32(28, static_cast<uint32_t>(field));
        r.putBytes(32, data, static_cast<size_t>(size));
        return true;
    });
}

} // namespace

bool InitLedgerboxLibrary()
{
    State& s = state();
    if (httpsMode()) {
        // Made outside the state's lock: the UUID comes from a child process.
        zqsrv::String key;
        zqsrv::String uuid;
        uint8_t mac[48];
        if (GetSystemUuid(uuid) && ComputePhlKey("HMAC", uuid.Text(), mac)) {
            char* text = zqsrv::EncodeBase64(mac, sizeof(mac));
            key = text;
            zqsrv::WipeAndFree(text);
            zqsrv::DebugPrint(zqsrv::ZQ_DBG_DETAIL, "HMAC generated successfully\n");
        }
        // Wiped on failure as well, since the digest is as secret as the key text made from it.
        zqsrv::SecureZero(mac, sizeof(mac));
        std::lock_guard<std::mutex> lock(s.httpsMutex);
        // The old key goes even when no new one could be made, so a failed start leaves none
        // behind and returns false.
        s.signingKey.WipeAndClear();
        s.signingKey = key;
        key.WipeAndClear();
        return !s.signingKey.IsEmpty();
    }
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    // Only the first start opens the channel; later ones share it. The count rises even if opening
    // fails, so every start on the channel needs its own terminate.
    if (s.startCount.fetch_add(1) == 0) {
        const int status = TunlCreate(&s.channel);
        if (status != 0) {
            // A null channel is how the return below and ExecuteLedgerboxRequest recognise the
            // failure.
            s.channel = nullptr;
            zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, "InitLedgerboxLibrary: TunlCreate failed (%d)\n", status);
        }
    }
    return s.channel != nullptr;
}

// Returns 1 after ending a token session and 0 on the channel road. The token branch leaves the
// start count and the channel alone.
int TerminateLedgerboxLibrary()
{
    if (httpsMode()) {
        ClearLedgerboxXAuthToken();
        return 1;
    }
    State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    // fetch_sub returns the earlier count: after two starts the first stop sees 2 and keeps the
    // channel, the second sees 1 and closes it. A surplus stop sees 0 and puts the count back.
    const int before = s.startCount.fetch_sub(1);
    if (before <= 0) {
        s.startCount.fetch_add(1);
        zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, "TerminateLedgerboxLibrary: Negative init count!\n");
    } else if (before == 1 && s.channel != nullptr) {
        TunlClose(s.channel);
        s.channel = nullptr;
    }
    return 0;
}

// A null or empty token clears the old one, returns false and puts later requests back on the
// channel.
bool SetLedgerboxXAuthToken(const char* token)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.httpsMutex);
    s.token.WipeAndClear();
    if (token != nullptr) {
        s.token = token;
    }
    return !s.token.IsEmpty();
}

bool ClearLedgerboxXAuthToken()
{
    State& s = state();
    {
        std::lock_guard<std::mutex> lock(s.httpsMutex);
        s.token.WipeAndClear();
        s.address.Clear();
        s.port = 0;
        // Tells posts already under way that their session is over, and makes the next post give
        // up a kept connection made under the old count.
        ++s.drops;
    }
    // Called with httpsMutex released: a post takes the client's mutex first and httpsMutex inside
    // it.
    DropPostClient();
    return true;
}

int AllocateLedgerboxClass(const char* className)
{
    return feederCall(kAllocateClass, "AllocateLedgerboxClass", [&](Request& r) {
        if (className == nullptr) {
            return false;
        }
        r.putText(20, 32, className);
        return true;
    });
}

// The record count of 0 makes registerFeeder refuse a caller who passes the array flag here.
int RegisterLedgerboxFeeder(const char* name, int classNumber, uint32_t flags, int recordSize, uint32_t* handle)
{
    // The array flag belongs to RegisterLedgerboxArrayFeeder.
    return registerFeeder("RegisterLedgerboxFeeder", name, classNumber, flags, recordSize, 0, handle);
}

int RegisterLedgerboxArrayFeeder(const char* name, int classNumber, uint32_t flags, int recordSize, int recordCount,
                                 uint32_t* handle)
{
    return registerFeeder("RegisterLedgerboxArrayFeeder", name, classNumber, flags | kLedgerboxArrayFeederFlag,
                          recordSize, recordCount, handle);
}

int UnregisterLedgerboxFeeder(uint32_t handle)
{
    return feederCall(kUnregister, "UnregisterLedgerboxFeeder", [&](Request& r) {
        r.put32(16, handle);
        return HandleUsable(handle);
    });
}

int SetLedgerboxFeederCode(uint32_t handle, int code, int classNumber)
{
    return feederCall(kFeederCode, "SetLedgerboxFeederCode", [&](Request& r) {
        if (!HandleUsable(handle) || code < 0 || code > 255) {
            return false;
        }
        r.put32(16, handle);
        r.put32(20, 2);
        // The class number precedes the code in the record, the reverse of the parameter order.
        r.put32(24, static_cast<uint32_t>(classNumber));
        r.put32(28, static_cast<uint32_t>(code));
        return true;
    });
}

int DescribeLedgerboxClass(uint32_t handle, int listSize, const void* list)
{
    return describe(1, handle, listSize, list);
}

int DescribeLedgerboxCode(uint32_t handle, int listSize, const void* list)
{
    return describe(2, handle, listSize, list);
}

int DescribeLedgerboxField(uint32_t handle, int listSize, const void* list)
{
    return describe(3, handle, listSize, list);
}

int SetLedgerboxFilter(uint32_t handle, int filterType, int count, const uint32_t* values)
{
    return feederCall(kFilter, "SetLedgerboxFilter", [&](Request& r) {
        // A count of 0 is valid, with or without a values pointer, and sends the type with an
        // empty list.
        if (!HandleUsable(handle) || count < 0 || count > kMaxFilterCount || (count > 0 && values == nullptr)) {
            return false;
        }
        r.put32(16, handle);
        r.put32(20, static_cast<uint32_t>(filterType));
        r.put32(24, static_cast<uint32_t>(count));
        for (int i = 0; i < count; ++i) {
            // Value i sits at 28 + 4 * i, so the last permitted one, i = 244, starts at 1004.
            r.put32(28 + 4 * static_cast<size_t>(i), values[i]);
        }
        return true;
    });
}

int LogLedgerboxData(uint32_t handle, const void* data, int size)
{
    return logData(kLogData, handle, 0, 0, data, size);
}

int LogLedgerboxDataArray(uint32_t handle, const void* data, int size)
{
    return logData(kLogArray, handle, 0, 0, data, size);
}

int LogLedgerboxDataStatic(uint32_t handle, const void* data, int size)
{
    return logData(kLogStatic, handle, 0, 0, data, size);
}

int LogLedgerboxDataInstance(uint32_t handle, int instance, int field, const void* data, int size)
{
    return logData(kLogInstanceField, handle, instance, field, data, size);
}

// Logs without naming a field. It has an operation number of its own, so it differs from the
// overload above called with field 0.
int LogLedgerboxDataInstance(uint32_t handle, int instance, const void* data, int size)
{
    return logData(kLogInstance, handle, instance, 0, data, size);
}

int LogLedgerboxText(uint32_t handle, const char* text)
{
    if (text == nullptr) {
        // Size -1 makes logData refuse the call, so null text fails in the same way as other bad
        // arguments.
        return logData(kLogData, handle, 0, 0, nullptr, -1);
    }
    // The terminating zero is logged too: "abc" takes 4 bytes and an empty string 1. Text that is
    // too long is refused, not cut, and the comparison is made in size_t so that a huge length
    // cannot wrap in the cast.
    const size_t length = std::strlen(text) + 1;
    return logData(kLogData, handle, 0, 0, text,
                   length > static_cast<size_t>(kLedgerboxMaxData) ? -1 : static_cast<int>(length));
}

bool DetectOmbrixGeneration(OmbrixType& generation)
{
    OmbrixType type = 0;
    int32_t securityState = 0;
    // Type 0 counts as not found even when detection reports success. The caller's generation is
    // then left as it was.
    if (UTIL::DetectOMBRIX(Ombrix::VNIC::kProgramHostAppId, type, securityState) != 0 || type == 0) {
        return false;
    }
    generation = type;
    return true;
}
