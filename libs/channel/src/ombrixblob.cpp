/*
 * Works on BLOBs that a controller stores under a namespace and a key, turning the outcome of each
 * command into an integer result. Create, GetInfo, Delete and Finalize pass through singleRequest,
 * while Write, Read and List repeat a command for successive chunks or pages. Redfish builds on
 * these: a long request is first stored as a volatile BLOB, the answer comes inline or in a second
 * BLOB, and the temporary BLOBs are deleted at the end. The commands of one call share the
 * caller's channel, whose status Redfish restores after its cleanup.
 */
#include "ombrixblob.h"

#include "qmexblob.h"

#include "cclock.h"
#include "zqdebuglog.h"
#include "zqstring.h"

#include <cstdlib>
#include <cstring>

namespace Ombrix {
namespace BLOB {

namespace {

using zqsrv::DebugPrint;
using zqsrv::ZQ_DBG_ERROR;

// Replies that carry nothing where data is due are given up on after this many.
constexpr int kMaxEmptyReplies = 3;
constexpr int kBusyWaitMs = 2500;
constexpr int kRedfishTimeoutMs = 60000;
constexpr uint32_t kStatusMore = 1;
constexpr uint32_t kStatusBusy = 101;

const char* const kVolatile = "volatile";

bool given(const char* text)
{
    return text != nullptr && *text != '\0';
}

// The result of a failed command: the exchange, or the controller's status mapped.
int resultOf(const QMEX::COMMAND& command)
{
    // A failed exchange takes precedence over whatever command status the object holds.
    if (command.transactionStatus() != 0) {
        return kTransactionFailed;
    }
    const uint32_t status = command.commandStatus();
    // Maps the status to the result: 100 becomes 1, 101 becomes 6, 203 becomes 3, and a value such
    // as 7 passes unchanged.
    if (status == 100) {
        return 1;
    }
    if (status == 101) {
        return 6;
    }
    if (status >= 200) {
        return static_cast<int>(status - 200);
    }
    return static_cast<int>(status);
}

int failed(const char* operation, const QMEX::COMMAND& command)
{
    QMEX::ReportFailure(operation, command);
    return resultOf(command);
}

// One request on a named BLOB: arguments checked, the command built and executed.
template <class F>
int singleRequest(const char* operation, TUNL::Channel* channel, const char* nameSpace, const char* key, F request)
{
    if (channel == nullptr || !given(nameSpace) || !given(key)) {
        return kInvalidArguments;
    }
    QMEX::CMD::BLOB command(channel);
    // The request returns false for a failed command as well as for a reply that cannot be taken.
    // The command object is still alive here, so its status can be reported.
    if (!request(command)) {
        return failed(operation, command);
    }
    return kSuccess;
}

void copyText(char* field, size_t width, const char* text)
{
    // Clearing first and copying at most width - 1 bytes leaves the field terminated and
    // zero-padded. Longer text is cut.
    std::memset(field, 0, width);
    std::strncpy(field, text, width - 1);
}

// 31 upper-case letters from the process's random generator.
void randomName(char (&name)[32])
{
    for (int i = 0; i < 31; ++i) {
        name[i] = static_cast<char>('A' + std::rand() % 26);
    }
    // 31 letters and the terminator fill the 32-byte key field of the request exactly.
    name[31] = '\0';
}

} // namespace

Info DefaultInfo()
{
    Info info;
    // CreateBlob copies the whole structure into the request, so bytes that are not set below must
    // be zero too.
    std::memset(&info, 0, sizeof(info));
    info.kind = 2;
    copyText(info.contentType, sizeof(info.contentType), "application/json");
    copyText(info.contentEncoding, sizeof(info.contentEncoding), "identity");
    copyText(info.etag, sizeof(info.etag), "00000000");
    copyText(info.creator, sizeof(info.creator), "zarovira");
    copyText(info.extra, sizeof(info.extra), "none");
    return info;
}

int Create(TUNL::Channel* channel, const char* nameSpace, const char* key, const Info* info, const char* ifNoneMatch)
{
    const Info block = info != nullptr ? *info : DefaultInfo();
    return singleRequest("Ombrix::BLOB::Create", channel, nameSpace, key, [&](QMEX::CMD::BLOB& command) {
        return command.CreateBlob(nameSpace, key, block, ifNoneMatch);
    });
}

int Write(TUNL::Channel* channel, const char* nameSpace, const char* key, const void* data, uint32_t length,
          const char* ifMatch, const char* newEtag)
{
    if (channel == nullptr || !given(nameSpace) || !given(key) || data == nullptr) {
        return kInvalidArguments;
    }
    QMEX::CMD::BLOB command(channel);
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Sends the data in order, each piece with its own offset: two and a half chunks go out as two
    // full writes and a half one. A length of 0 sends nothing and succeeds. After a failure the
    // earlier pieces have already been sent.
    for (uint32_t offset = 0; offset < length;) {
        const uint32_t n = length - offset < kMaxChunk ? length - offset : kMaxChunk;
        if (!command.WriteChunk(nameSpace, key, ifMatch, offset, bytes + offset, n, newEtag)) {
            return failed("Ombrix::BLOB::Write", command);
        }
        offset += n;
    }
    return kSuccess;
}

int GetInfo(TUNL::Channel* channel, const char* nameSpace, const char* key, Info* info, uint32_t* dataLength)
{
    // Asking for neither output is a request error, like an exchange that fails.
    return singleRequest("Ombrix::BLOB::GetInfo", channel, nameSpace, key, [&](QMEX::CMD::BLOB& command) {
        // The order matters: TakeInfo reads the response that QueryInfo has just received.
        return (info != nullptr || dataLength != nullptr) && command.QueryInfo(nameSpace, key) &&
               command.TakeInfo(info, dataLength);
    });
}

int Read(TUNL::Channel* channel, const char* nameSpace, const char* key, zqsrv::Buffer* data, Info* info,
         const char* ifMatch)
{
    if (channel == nullptr || !given(nameSpace) || !given(key) || data == nullptr) {
        return kInvalidArguments;
    }
    uint32_t length = 0;
    // The length sizes the buffer and bounds the loop below. If this query fails, the caller's
    // buffer is left as it was.
    const int rc = GetInfo(channel, nameSpace, key, info, &length);
    if (rc != kSuccess) {
        return rc;
    }
    data->SetLength(0);
    if (length == 0) {
        return kSuccess;
    }
    // The length comes from the controller, so it is checked before memory is sized by it.
    if (length > kMaxReadLength) {
        DebugPrint(ZQ_DBG_ERROR, "Ombrix::BLOB::Read: %s/%s is too large (%u bytes)\n", nameSpace, key, length);
        return kTransactionFailed;
    }
    // The buffer gets its full length before the first chunk arrives. If a later chunk command
    // fails it keeps that length, so the contents count only when the result is kSuccess.
    data->SetLength(length, true);
    std::memset(data->Data(), 0, length);
    QMEX::CMD::BLOB command(channel);
    int emptyReplies = 0;
    for (uint32_t offset = 0; offset < length;) {
        const uint32_t wanted = length - offset < kMaxChunk ? length - offset : kMaxChunk;
        const uint8_t* chunk = nullptr;
        uint32_t n = 0;
        // A reply may bring less than was asked. If 100 bytes are wanted and 60 come, the next
        // round asks for 40 at offset 60.
        if (!command.ReadChunk(nameSpace, key, offset, wanted, ifMatch) || !command.TakeChunk(wanted, &chunk, &n)) {
            return failed("Ombrix::BLOB::Read", command);
        }
        // An empty reply repeats the request at the same offset. Only empty replies in a row
        // count, as data resets the counter.
        if (n == 0) {
            if (++emptyReplies >= kMaxEmptyReplies) {
                DebugPrint(ZQ_DBG_ERROR, "Ombrix::BLOB::Read: no data at offset %u of %s/%s in %d replies\n", offset,
                           nameSpace, key, kMaxEmptyReplies);
                data->SetLength(0);
                return kTransactionFailed;
            }
            continue;
        }
        emptyReplies = 0;
        std::memcpy(data->Data() + offset, chunk, n);
        offset += n;
    }
    return kSuccess;
}

int Delete(TUNL::Channel* channel, const char* nameSpace, const char* key, const char* ifMatch)
{
    return singleRequest("Ombrix::BLOB::Delete", channel, nameSpace, key,
                         [&](QMEX::CMD::BLOB& command) { return command.DeleteBlob(nameSpace, key, ifMatch); });
}

int Finalize(TUNL::Channel* channel, const char* nameSpace, const char* key, const char* ifMatch)
{
    return singleRequest("Ombrix::BLOB::Finalize", channel, nameSpace, key,
                         [&](QMEX::CMD::BLOB& command) { return command.FinalizeBlob(nameSpace, key, ifMatch); });
}

int List(TUNL::Channel* channel, const char* nameSpace, zqsrv::Buffer* names)
{
    if (channel == nullptr || !given(nameSpace) || names == nullptr) {
        return kInvalidArguments;
    }
    // Emptied once before the loop, because the entries of the successive pages go into this same
    // buffer.
    zqsrv::ArrayClear<zqsrv::String>(*names);
    QMEX::CMD::LegacyBLOB command(channel);
    command.PrepareList(nameSpace);
    uint32_t start = 0;
    bool waited = false;
    int emptyReplies = 0;
    for (;;) {
        command.SetStartIndex(start);
        const bool ok = command.Execute();
        const uint32_t status = command.commandStatus();
        // Execute also returns false for the status that announces more entries, so that case is
        // accepted here as a good page. With a first page of 25 names and a last one of 10, the
        // start indexes are 0 and 25.
        if (command.transactionStatus() == 0 && (ok || status == kStatusMore)) {
            uint32_t count = 0;
            if (!command.TakeEntries(&count, *names)) {
                return failed("Ombrix::BLOB::List", command);
            }
            start += count;
            if (ok) {
                return kSuccess;
            }
            // "More" without entries would never end.
            emptyReplies = count == 0 ? emptyReplies + 1 : 0;
            if (emptyReplies >= kMaxEmptyReplies) {
                DebugPrint(ZQ_DBG_ERROR, "Ombrix::BLOB::List: %d replies announce more entries but bring none\n",
                           kMaxEmptyReplies);
                return kTransactionFailed;
            }
            continue;
        }
        // A busy controller gets one pause per call, after which the same page is requested again.
        // A second busy answer ends the listing with result 6, as resultOf maps 101.
        if (command.transactionStatus() == 0 && status == kStatusBusy && !waited) {
            waited = true;
            CClock::sleepMs(kBusyWaitMs);
            continue;
        }
        return failed("Ombrix::BLOB::List", command);
    }
}

int Redfish(TUNL::Channel* channel, const char* request, uint32_t length, zqsrv::Buffer* reply)
{
    if (request == nullptr || length == 0 || channel == nullptr || reply == nullptr) {
        return kInvalidArguments;
    }
    reply->SetLength(0);
    char replyKey[32];
    randomName(replyKey);
    char requestKey[32] = "";
    // True once the request BLOB exists, even if filling it fails afterwards, so that the cleanup
    // deletes it.
    bool requestBlob = false;
    // True while the controller may hold a reply BLOB that has to be deleted. It is cleared when
    // the request is not sent, the exchange fails or the answer came inline.
    bool replyBlobKept = true;

    QMEX::CMD::BLOB command(channel);
    int result = kSuccess;
    // A longer request does not fit into the command, and SetRedfishInline would cut it, so it
    // travels through a BLOB.
    if (length > kMaxChunk) {
        randomName(requestKey);
        result = Create(channel, kVolatile, requestKey);
        if (result == kSuccess) {
            requestBlob = true;
            result = Write(channel, kVolatile, requestKey, request, length);
        }
        if (result != kSuccess) {
            replyBlobKept = false;
        }
    }
    if (result == kSuccess) {
        // Must come before either SetRedfish call, because it starts the request packet anew.
        command.PrepareRedfish(kVolatile, replyKey);
        if (requestBlob) {
            command.SetRedfishBlob(kVolatile, requestKey);
        } else {
            command.SetRedfishInline(request, length);
        }
        bool inBlob = false;
        const uint8_t* text = nullptr;
        uint32_t textLength = 0;
        if (command.Execute(kRedfishTimeoutMs) && command.TakeRedfishAnswer(&inBlob, &text, &textLength)) {
            if (inBlob) {
                result = Read(channel, kVolatile, replyKey, reply);
                // A failed Read can leave a partly filled buffer, which must not pass for an
                // answer.
                if (result != kSuccess) {
                    reply->SetLength(0);
                }
            } else {
                reply->Assign(text, textLength);
                replyBlobKept = false;
            }
        } else {
            result = failed("Ombrix::BLOB::Redfish", command);
            // After a completed exchange with an error status the reply BLOB may still exist, so
            // the flag stays set.
            if (command.transactionStatus() != 0) {
                replyBlobKept = false;
            }
        }
    }
    // The deletions below run their own commands on this channel. Saving the status keeps the
    // outcome of the main work visible to the caller.
    const uint32_t status = channel->status();
    // A failed deletion is logged but does not change the result.
    if (requestBlob && Delete(channel, kVolatile, requestKey) != kSuccess) {
        DebugPrint(ZQ_DBG_ERROR, "Ombrix::BLOB::Redfish: the request BLOB %s was not deleted\n", requestKey);
    }
    if (replyBlobKept && Delete(channel, kVolatile, replyKey) != kSuccess) {
        DebugPrint(ZQ_DBG_ERROR, "Ombrix::BLOB::Redfish: the reply BLOB %s was not deleted\n", replyKey);
    }
    channel->setStatus(status);
    return result;
}

} // namespace BLOB
} // namespace Ombrix
