#include "ombrix.h"

#include "ombrixchannel.h"
#include "qmexcommand.h"

#include "zqdebuglog.h"
#include "zqlog.h"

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

// The partial download under a unique name beside the destination; removed unless it
// is committed to the destination.
class PartialFile
{
public:
    explicit PartialFile(const std::string& destination) : m_destination(destination) {}
    ~PartialFile() { discard(); }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    bool open()
    {
        const size_t slash = m_destination.rfind('/');
        const std::string dir = slash == std::string::npos ? std::string() : m_destination.substr(0, slash + 1);
        const std::string base = slash == std::string::npos ? m_destination : m_destination.substr(slash + 1);
        m_path = dir + "." + base + ".XXXXXX";
        const int fd = ::mkstemp(&m_path[0]);
        if (fd < 0) {
            m_path.clear();
            return false;
        }
        // A component package, not a secret: readable whatever the umask says.
        ::fchmod(fd, 0644);
        m_file = ::fdopen(fd, "wb");
        if (m_file == nullptr) {
            ::close(fd);
            return false;
        }
        return true;
    }

    bool isOpen() const { return m_file != nullptr; }
    bool append(const uint8_t* data, size_t n) { return n == 0 || std::fwrite(data, 1, n, m_file) == n; }

    bool commit()
    {
        FILE* f = m_file;
        m_file = nullptr;
        const bool written = std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
        const bool closed = std::fclose(f) == 0;
        if (!written || !closed || std::rename(m_path.c_str(), m_destination.c_str()) != 0) {
            return false;
        }
        m_path.clear();
        return true;
    }

    void discard()
    {
        if (m_file != nullptr) {
            std::fclose(m_file);
            m_file = nullptr;
        }
        if (!m_path.empty()) {
            ::unlink(m_path.c_str());
            m_path.clear();
        }
    }

private:
    std::string m_destination;
    std::string m_path;
    FILE* m_file = nullptr;
};

void cancelTransfer(QMEX::CMD::GetOEM& command)
{
    command.SetRepositoryRequest(QMEX::CMD::GetOEM::kGetRepositoryFile, 0, "");
    if (!command.Execute()) {
        DebugPrint(ZQ_DBG_ERROR, "Ombrix::GetFileFromRepo: Reseting the file transfer request failed\n");
    }
}

int download(TUNL::Channel& channel, const char* fileName, const char* localPath)
{
    QMEX::CMD::GetOEM command(&channel);
    command.SetRepositoryRequest(QMEX::CMD::GetOEM::kGetRepositoryFile, 0, fileName);
    PartialFile file(localPath);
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
        if (total == 0 && length == 0 && ++emptyReplies >= kMaxEmptyReplies) {
            zqsrv::LogMessage(zqsrv::ZQ_LOG_ERROR,
                              "The controller sent no data for the repository file %s in %d replies", fileName,
                              kMaxEmptyReplies);
            cancelTransfer(command);
            return 1;
        }
        if (length > 0 && !file.isOpen() && !file.open()) {
            zqsrv::LogMessage(zqsrv::ZQ_LOG_ERROR, "Cannot create a file beside %s: %s", localPath,
                              std::strerror(errno));
            cancelTransfer(command);
            return 1;
        }
        if (length > 0 && !file.append(data, length)) {
            zqsrv::LogMessage(zqsrv::ZQ_LOG_ERROR, "Cannot write the download of %s: %s", localPath,
                              std::strerror(errno));
            cancelTransfer(command);
            return 1;
        }
        total += length;
        if (total != 0 && length < QMEX::CMD::GetOEM::kMaxChunk) {
            break;
        }
    }
    if (!file.commit()) {
        zqsrv::LogMessage(zqsrv::ZQ_LOG_ERROR, "Cannot complete the download of %s: %s", localPath,
                          std::strerror(errno));
        return 1;
    }
    return 0;
}

} // namespace

int GetFileFromRepo(TUNL::Channel* channel, const char* fileName, const char* localPath)
{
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
