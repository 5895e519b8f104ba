#pragma once

#include "healthlog/ledgerbox.h"
#include "tunl.h"
#include "zqstring.h"

#include <atomic>
#include <cstdint>
#include <mutex>

// What the health-log functions share: the process-wide state, and the request and
// reply records with their execution over the channel or HTTPS.
namespace ledgerbox {

struct State
{
    std::atomic<int> startCount{0};
    std::recursive_mutex mutex; // around every channel exchange
    HCHANNEL channel = nullptr;
    std::atomic<uint16_t> sequence{0};
    // The HTTPS road's state, under httpsMutex: a post on another thread reads it while a
    // login or a stop changes it. Held only to read or write these, never across an
    // exchange, and nothing else is taken while it is held.
    std::mutex httpsMutex;
    zqsrv::String token;      // HTTPS mode while set
    zqsrv::String signingKey; // Base64 of the X-PHL-KEY MAC
    zqsrv::String address;    // cached controller address and port, empty and 0 until needed
    int port = 0;
    uint64_t drops = 0; // how often the kept connection was dropped (DropPostClient)
};
State& state();

bool httpsMode();

// What one HTTPS post goes with, copied at once under the state's lock.
struct HttpsSession
{
    HttpsSession() = default;
    HttpsSession(const HttpsSession&) = delete;
    HttpsSession& operator=(const HttpsSession&) = delete;
    ~HttpsSession(); // wipes the token and the key
    zqsrv::String token;
    zqsrv::String signingKey;
    zqsrv::String address;
    int port = 0;
    uint64_t drops = 0;
};
// True in HTTPS mode, with the session of this moment.
bool httpsSession(HttpsSession& session);

struct Request
{
    uint8_t bytes[kLedgerboxRequestSize];
    void put32(size_t offset, uint32_t value);
    // A NUL-terminated text in a field of width bytes (cut to width - 1).
    void putText(size_t offset, size_t width, const char* text);
    void putBytes(size_t offset, const void* data, size_t length);
};

struct Reply
{
    uint8_t bytes[kLedgerboxReplySize];
    int32_t word(size_t offset) const;
    void setWord(size_t offset, int32_t value);
};

// Zeroed, with the header (Size 1008, the next Sequence, ServiceId 0x11). Every call
// takes a number, also one whose arguments are then refused.
void InitializeLedgerboxRequest(Request& request, uint32_t group, uint32_t operation);
// Over HTTPS or the channel (with one reset and retry); true when a reply came.
bool ExecuteLedgerboxRequest(const Request& request, Reply& reply, const char* functionName);
// The HTTPS post: 0, or an error that ExecuteLedgerboxRequest writes into the reply.
// Posts go over the process's one kept-alive connection, one at a time; a post that
// finds it busy goes on a connection of its own instead of waiting.
int SendDataToOMBRIX(HttpsSession& session, const Request& request, Reply& reply, const char* functionName);
// Leaves that connection behind without waiting: closed now when no post is on it, else
// by the next post, which finds the state's drop count changed; that post opens a new
// one. The caller has counted the drop in the state.
void DropPostClient();

// The answer of a failed call: -61 when the controller refused the post with 403, else -1.
int FailureAnswer(const Reply& reply);

// One call: fill builds the request (false: an argument is refused, -1, nothing is
// sent); answer turns a delivered reply into the result.
template <class F, class A> int Call(uint32_t group, uint32_t operation, const char* functionName, F fill, A answer)
{
    Request request;
    InitializeLedgerboxRequest(request, group, operation);
    if (!fill(request)) {
        return -1;
    }
    Reply reply{};
    if (!ExecuteLedgerboxRequest(request, reply, functionName)) {
        return FailureAnswer(reply);
    }
    return answer(reply);
}

inline int ResultWord(const Reply& reply)
{
    return reply.word(8);
}
// A feeder, file or directory handle: never 0 on the channel.
bool HandleUsable(uint32_t handle);

enum : uint32_t { kGroupFiles = 1, kGroupFeeders = 2 };

} // namespace ledgerbox
