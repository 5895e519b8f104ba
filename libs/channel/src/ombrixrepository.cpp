/*
 * Copies a file from the controller's repository to a local path, piece by piece. GetFileFromRepo
 * checks the names and obtains a channel; download then repeats one GetOEM command with a growing
 * offset and appends the data to a PartialFile, which is committed after the last piece. A failure
 * inside the transfer loop sends a cancelling request on the same command before returning. The
 * result is 0 for success and 1 for failure.
 */
#include "ombrix.h"

#include "ombrixchannel.h"
#include "qmexcommand.h"

#include "zqdebuglog.h"
#include "zqlog.h"
#include "zqpartialfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace Ombrix {

namespace {

using zqsrv::DebugPrint;
using zqsrv::ZQ_DBG_ERROR;

// A controller that keeps answering the first chunk with nothing is given up on.
constexpr int kMaxEmptyReplies = 3;

void cancelTransfer(QMEX::CMD::GetOEM& command)
{
    // The cancelling request is a file request with offset 0 and an empty name. Its own failure is
    // only logged, since the caller is already returning an error.
    command.SetRepositoryRequest(QMEX::CMD::GetOEM::kGetRepositoryFile, 0, "");
    if (!command.Execute()) {
        DebugPrint(ZQ_DBG_ERROR, "Ombrix::GetFileFromRepo: Reseting the file transfer request failed\n");
    }
}

int download(TUNL::Channel& channel, const char* fileName, const char* localPath)
{
    QMEX::CMD::GetOEM command(&channel);
    // The name is set once; the rounds below change nothing but the offset.
    command.SetRepositoryRequest(QMEX::CMD::GetOEM::kGetRepositoryFile, 0, fileName);
    zqsrv::PartialFile file(localPath);
    uint64_t total = 0;
    int emptyReplies = 0;
    for (;;) {
        command.SetOffset(static_cast<uint32_t>(total));
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        const bool ok = command.Execute();
        if (!ok || !command.Chunk(&data, &length)) {
            if (ok) {
                DebugPrint(ZQ_DBG_ERROR, "Ombrix::GetFileFromRepo: Malformed chunk reply\n");
            } else {
                QMEX::ReportFailure("Ombrix::GetFileFromRepo", command);
            }
            cancelTransfer(command);
            return 1;
        }
        // Counts empty replies only while no data has arrived; until the limit, the request is
        // repeated at offset 0. After the first data an empty reply marks the end instead.
        if (total == 0 && length == 0 && ++emptyReplies >= kMaxEmptyReplies) {
            zqsrv::LogMessage(zqsrv::ZQ_LOG_ERROR,
                              "The controller sent no data for the repository file %s in %d replies", fileName,
                              kMaxEmptyReplies);
            cancelTransfer(command);
            return 1;
        }
        // The file is opened with the first data, so a transfer that brings nothing does not get
        // this far. The message is written before the cancelling exchange, which could change
        // errno.
        if (length > 0 && !file.IsOpen() && !file.Open()) {
            zqsrv::LogMessage(zqsrv::ZQ_LOG_ERROR, "Cannot create a file beside %s: %s", localPath,
                              std::strerror(errno));
            cancelTransfer(command);
            return 1;
        }
        if (length > 0 && !file.Append(data, length)) {
            zqsrv::LogMessage(zqsrv::ZQ_LOG_ERROR, "Cannot write the download of %s: %s", localPath,
                              std::strerror(errno));
            cancelTransfer(command);
            return 1;
        }
        total += length;
        // A piece shorter than the maximum is the last one. A file of exactly two full pieces
        // therefore takes a third, empty reply to end. The test of total keeps an empty first
        // reply from passing for the end of the file.
        if (total != 0 && length < QMEX::CMD::GetOEM::kMaxChunk) {
            break;
        }
    }
    // The transfer has reached its end here, so a failure needs no cancelling request.
    if (!file.Commit()) {
        zqsrv::LogMessage(zqsrv::ZQ_LOG_ERROR, "Cannot complete the download of %s: %s", localPath,
                          std::strerror(errno));
        return 1;
    }
    return 0;
}

} // namespace

int GetFileFromRepo(TUNL::Channel* channel, const char* fileName, const char* localPath)
{
    // A missing name is sent as an empty one, while a missing local path is refused.
    const char* name = fileName != nullptr ? fileName : "";
    if (localPath == nullptr || *localPath == '\0') {
        return 1;
    }
    // A cut name could fetch another file.
    if (std::strlen(name) > kMaxRepositoryName) {
        zqsrv::LogMessage(zqsrv::ZQ_LOG_ERROR, "The repository file name is longer than %zu characters",
                          kMaxRepositoryName);
        return 1;
    }
    return WithChannel(channel, [&](TUNL::Channel& ch) { return download(ch, name, localPath); });
}

} // namespace Ombrix
