// The file and directory operations of the health-log store (group 1).
#include "healthlog/ledgerbox.h"

#include "ledgerboxrequest.h"

#include <algorithm>
#include <cstring>

using namespace ledgerbox;

namespace {

// The most file data one request or reply carries; longer transfers take several calls.
constexpr int kMaxChunk = 512;

enum : uint32_t {
    kOpenFile = 1,
    kCloseFile = 2,
    kReadFile = 3,
    kWriteFile = 4,
    kSeekFile = 5,
    kDeleteFile = 6,
    kOpenDir = 7,
    kReadDir = 8,
    kCloseDir = 9,
    kChangeDir = 10,
    kFileSize = 11,
    kRewindDir = 12,
};

// Unlike feederCall this takes the answer as a parameter, because file results sit in different
// words of the reply: 8, 16, 20, 68 or 80.
template <class F, class A> int fileCall(uint32_t operation, const char* functionName, F fill, A answer)
{
    return Call(kGroupFiles, operation, functionName, fill, answer);
}

// For operations that report 0 without looking at the reply's result word.
int zero(const Reply&)
{
    return 0;
}

// A call on a name in its field (24 and 32 bytes for files, 16 and 40 for directories).
template <class A>
int namedCall(uint32_t operation, const char* functionName, size_t offset, size_t width, const char* name, A answer)
{
    return fileCall(
        operation, functionName,
        [&](Request& r) {
            r.putText(offset, width, name != nullptr ? name : "");
            return name != nullptr;
        },
        answer);
}

// A call on a directory handle at 80.
template <class A> int dirCall(uint32_t operation, const char* functionName, uint32_t handle, A answer)
{
    return fileCall(
        operation, functionName,
        [&](Request& r) {
            r.put32(80, handle);
            return HandleUsable(handle);
        },
        answer);
}

} // namespace

// The new handle is in word 20 and counts only if the result word is 0; otherwise the answer is
// -1. Names keep up to 31 characters and modes up to 7.
int OpenLedgerboxFile(const char* name, const char* mode)
{
    return fileCall(
        kOpenFile, "OpenLedgerboxFile",
        [&](Request& r) {
            if (name == nullptr || mode == nullptr) {
                return false;
            }
            r.putText(24, 32, name);
            r.putText(60, 8, mode);
            return true;
        },
        [](const Reply& reply) { return reply.word(8) == 0 ? reply.word(20) : -1; });
}

int CloseLedgerboxFile(uint32_t handle)
{
    return fileCall(
        kCloseFile, "CloseLedgerboxFile",
        [&](Request& r) {
            r.put32(20, handle);
            return HandleUsable(handle);
        },
        ResultWord);
}

// Reads at most 512 bytes per call, so a caller who wants more must repeat it. The return value is
// the controller's count from word 16.
int ReadLedgerboxFile(uint32_t handle, void* buffer, int length)
{
    const int wanted = std::min(length, kMaxChunk);
    return fileCall(
        kReadFile, "ReadLedgerboxFile",
        [&](Request& r) {
            r.put32(20, handle);
            r.put32(68, static_cast<uint32_t>(wanted));
            // A zero or negative length is turned down here, although wanted has already been
            // written into the request.
            return HandleUsable(handle) && buffer != nullptr && length > 0;
        },
        [&](const Reply& reply) {
            const int got = reply.word(16);
            // Limits the copy to what was asked for and keeps a negative answer from becoming a
            // huge size_t: with got = -5 nothing is copied and -5 is returned.
            const int copied = std::max(0, std::min(got, wanted));
            std::memcpy(buffer, reply.bytes + 80, static_cast<size_t>(copied));
            return got;
        });
}

int WriteLedgerboxFile(uint32_t handle, const void* data, int length)
{
    // Longer data is cut to one chunk. If the controller takes every chunk whole, 1300 bytes need
    // three calls of 512, 512 and 276, with the caller moving on by the count returned.
    const int n = std::min(length, kMaxChunk);
    return fileCall(
        kWriteFile, "WriteLedgerboxFile",
        [&](Request& r) {
            // Checked before the copy because a negative n would turn into a huge size_t in
            // putBytes.
            if (!HandleUsable(handle) || data == nullptr || length <= 0) {
                return false;
            }
            r.put32(20, handle);
            r.put32(68, static_cast<uint32_t>(n));
            r.putBytes(80, data, static_cast<size_t>(n));
            return true;
        },
        [](const Reply& reply) { return reply.word(16); });
}

int SeekLedgerboxFile(uint32_t handle, int offset, int origin)
{
    return fileCall(
        kSeekFile, "SeekLedgerboxFile",
        [&](Request& r) {
            r.put32(20, handle);
            // A negative offset keeps its bit pattern in the cast: -10 travels as 0xFFFFFFF6.
            r.put32(72, static_cast<uint32_t>(offset));
            r.put32(76, static_cast<uint32_t>(origin));
            // Only the origins 0, 1 and 2 are accepted; the offset is left for the controller to
            // judge.
            return HandleUsable(handle) && origin >= 0 && origin <= 2;
        },
        ResultWord);
}

int DeleteLedgerboxFile(const char* name)
{
    return namedCall(kDeleteFile, "DeleteLedgerboxFile", 24, 32, name, ResultWord);
}

// The size comes from word 68, the word that carries the chunk length in reads and writes. It is
// used only when the result word is 0, so -1 marks a failure and 0 an empty file.
int GetLedgerboxFileSize(const char* name)
{
    return namedCall(kFileSize, "GetLedgerboxFileSize", 24, 32, name,
                     [](const Reply& reply) { return reply.word(8) == 0 ? reply.word(68) : -1; });
}

// The answer is the directory handle from word 80, the same offset at which later directory calls
// send it back.
int OpenLedgerboxDir(const char* name)
{
    return namedCall(kOpenDir, "OpenLedgerboxDir", 16, 40, name, [](const Reply& reply) { return reply.word(80); });
}

int ReadLedgerboxDir(uint32_t handle, void* entry)
{
    return fileCall(
        kReadDir, "ReadLedgerboxDir",
        [&](Request& r) {
            r.put32(80, handle);
            return HandleUsable(handle) && entry != nullptr;
        },
        [&](const Reply& reply) {
            // A zero in word 84 means that the reply holds no entry. The caller gets -3 and its
            // buffer stays unchanged.
            if (reply.word(84) == 0) {
                return -3;
            }
            // The caller's buffer must have room for kLedgerboxDirEntrySize bytes, since no length
            // is passed in.
            std::memcpy(entry, reply.bytes + 88, kLedgerboxDirEntrySize);
            return reply.word(8);
        });
}

int CloseLedgerboxDir(uint32_t handle)
{
    return dirCall(kCloseDir, "CloseLedgerboxDir", handle, zero);
}

int RewindLedgerboxDir(uint32_t handle)
{
    return dirCall(kRewindDir, "RewindLedgerboxDir", handle, zero);
}

// Takes a name, not a handle, and shares the 40-byte field at offset 16 with OpenLedgerboxDir, so
// up to 39 characters are kept.
int ChangeLedgerboxDir(const char* name)
{
    return namedCall(kChangeDir, "ChangeLedgerboxDir", 16, 40, name, zero);
}
