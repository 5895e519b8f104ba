/*
 * Runs TCP connections, with or without TLS, through a chain of OpenSSL BIOs: a read buffer on
 * top, the TLS BIO if used, and a custom socket BIO at the bottom. Connect must succeed before
 * data can move. Reads go down the whole chain; writes gather in m_out and enter below the read
 * buffer on Flush or when m_out would overflow. The socket BIO does the waiting and notes in its
 * FdState why a wait ended, from which the upper methods choose their result code. TLS sessions
 * pass between connections through a process-wide cache.
 */
#include "zqnetsocket.h"

#include "cclock.h"
#include "cstoprequest.h"
#include "zqcredentials.h"
#include "zqcrypto.h"
#include "zqdebuglog.h"
#include "zqlog.h"
#include "zqmemory.h"
#include "zqrc.h"
#include "zqtruststore.h"
#include "zqurl.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace zqsrv {

namespace {

// Governs TLS 1.2 only, as OpenSSL configures the TLS 1.3 suites separately. Excluding kRSA leaves
// key exchanges with forward secrecy.
const char kCipherList[] = "HIGH:!aNULL:!kRSA:!PSK:!SRP:!MD5:!RC4";
// Used both for the read buffer of the chain and for the collected output.
constexpr int kBufferSize = 64 * 1024;
constexpr int kLineSize = 4096;

// ---- A socket BIO that never raises SIGPIPE and tells a time-out from an error ----

// The socket is non-blocking; every wait is a poll within the idle bound of the
// direction and the deadline, so no single call can wait past either.
struct FdState
{
    // Belongs to the BIO once connectOnce stores it here; fdDestroy closes it.
    int fd = -1;
    bool eof = false;
    // Never reset, so after one time-out later failures on this connection are reported as
    // time-outs too. A new connection starts with a new FdState.
    bool timedOut = false;
    bool deadlineHit = false; // the time-out was the deadline, not the idle bound
    bool stopHit = false;     // the time-out was the end of the service's stop grace
    int64_t readBoundMs = 0;  // program ms without progress; 0: no bound
    int64_t writeBoundMs = 0;
    int64_t deadlineMs = 0; // a CClock::monotonicMs reading; 0: none
};

// False on a time-out (timedOut set) or a failed poll.
bool waitReady(FdState* s, short events, int64_t boundMs)
{
    for (;;) {
        // A negative wait means no limit, for a direction without an idle bound.
        int64_t wait = boundMs > 0 ? boundMs : -1;
        bool byDeadline = false;
        // Worked out again in each round, so an interrupted poll cannot stretch the deadline.
        if (s->deadlineMs > 0) {
            const int64_t left = s->deadlineMs - CClock::monotonicMs();
            if (left <= 0) {
                s->timedOut = true;
                s->deadlineHit = true;
                return false;
            }
            // The nearer end wins and is remembered for the log: with an idle bound of 30000 ms
            // and 5000 ms left to the deadline, the wait is 5000 ms and counts as the deadline's.
            if (wait < 0 || left < wait) {
                wait = left;
                byDeadline = true;
            }
        }
        // A stop request of the service ends the wait at once and holds the next to
        // what is left of the stop's grace.
        pollfd p{s->fd, events, 0};
        bool byGrace = false;
        const int n = CStopRequest::poll(&p, 1, wait, &byGrace);
        if (n > 0) {
            return true; // also an error or hang-up, which the next call reports
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0) {
            s->timedOut = true;
            // The end of the grace takes precedence over the deadline, so that at most one of the
            // two flags is set for a wait.
            s->stopHit = byGrace;
            s->deadlineHit = byDeadline && !byGrace;
        }
        return false;
    }
}

// Sends first and waits only when the socket buffer is full. Returns 1 with the bytes taken, which
// may be fewer than asked, 0 with the retry flag on a time-out, and -1 on an error.
int fdWrite(BIO* bio, const char* data, size_t length, size_t* written)
{
    FdState* s = static_cast<FdState*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    for (;;) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it
        // SIGPIPE could end the process.
        const ssize_t n = ::send(s->fd, data, length, MSG_NOSIGNAL);
        if (n >= 0) {
            *written = static_cast<size_t>(n);
            return 1;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return -1;
        }
        if (!waitReady(s, POLLOUT, s->writeBoundMs)) {
            if (!s->timedOut) {
                return -1;
            }
            // The flag marks the stop as a wait that ran out, so the layers above do not take it
            // for a broken connection. No one retries: the caller sees timedOut and gives up.
            BIO_set_retry_write(bio);
            return 0;
        }
    }
}

// Mirrors fdWrite, with one more case: a return of 0 without the retry flag is the orderly end of
// the stream.
int fdRead(BIO* bio, char* data, size_t length, size_t* readBytes)
{
    FdState* s = static_cast<FdState*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    for (;;) {
        const ssize_t n = ::recv(s->fd, data, length, 0);
        if (n > 0) {
            *readBytes = static_cast<size_t>(n);
            return 1;
        }
        if (n == 0) {
            s->eof = true;
            return 0;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return -1; // a reset is a failure, not the end of the stream
        }
        if (!waitReady(s, POLLIN, s->readBoundMs)) {
            if (!s->timedOut) {
                return -1;
            }
            // Without this flag the 0 returned below would look like the end of the stream, and a
            // stalled reply like a finished one.
            BIO_set_retry_read(bio);
            return 0;
        }
    }
}

int fdPuts(BIO* bio, const char* text)
{
    size_t written = 0;
    return fdWrite(bio, text, std::strlen(text), &written) == 1 ? static_cast<int>(written) : -1;
}

// Answers the few control requests the layers above depend on; others get 0, the usual reply for
// an unsupported command.
long fdCtrl(BIO* bio, int command, long, void* pointer)
{
    FdState* s = static_cast<FdState*>(BIO_get_data(bio));
    switch (command) {
    // Nothing is held back at this level, so a flush succeeds at once. The TLS layer flushes
    // during its handshake and would take a 0 for a failure.
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_CTRL_EOF:
        return s != nullptr && s->eof ? 1 : 0;
    case BIO_C_GET_FD:
        if (s == nullptr) {
            return -1;
        }
        if (pointer != nullptr) {
            *static_cast<int*>(pointer) = s->fd;
        }
        return s->fd;
    default:
        return 0;
    }
}

int fdCreate(BIO* bio)
{
    BIO_set_data(bio, new FdState);
    // OpenSSL refuses to read or write through a BIO that is not marked as initialized.
    BIO_set_init(bio, 1);
    return 1;
}

// Runs when the chain is freed and closes the socket with it, so code that has handed over the
// descriptor must not close it again.
int fdDestroy(BIO* bio)
{
    FdState* s = static_cast<FdState*>(BIO_get_data(bio));
    if (s != nullptr) {
        if (s->fd >= 0) {
            ::close(s->fd);
        }
        delete s;
    }
    BIO_set_data(bio, nullptr);
    return 1;
}

// The method table is built once, on first use, which C++ makes thread-safe for a local static. It
// is kept for the life of the process, since BIOs point to it.
const BIO_METHOD* fdMethod()
{
    static BIO_METHOD* method = []() {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "zqsrv socket");
        BIO_meth_set_write_ex(m, fdWrite);
        BIO_meth_set_read_ex(m, fdRead);
        BIO_meth_set_puts(m, fdPuts);
        BIO_meth_set_ctrl(m, fdCtrl);
        BIO_meth_set_create(m, fdCreate);
        BIO_meth_set_destroy(m, fdDestroy);
        return m;
    }();
    return method;
}

// The host as the resolver and the name check want it: without brackets.
std::string bareHost(const char* host)
{
    std::string h(host);
    // "[::1]" becomes "::1"; a host without both brackets is returned as it is.
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') {
        h = h.substr(1, h.size() - 2);
    }
    return h;
}

// Empties this thread's OpenSSL error queue into one line, so a second call right after finds no
// detail.
std::string openSslErrors()
{
    std::string text;
    unsigned long e;
    while ((e = ERR_get_error()) != 0) {
        char line[256];
        ERR_error_string_n(e, line, sizeof(line));
        if (!text.empty()) {
            text += "; ";
        }
        text += line;
    }
    return text.empty() ? std::string("no detail") : text;
}

// ---- TLS sessions kept for the next connection to the same peer ----

// Every health-log record goes out on a connection of its own, and a full handshake
// checks the peer's signatures anew each time. A connection to a peer that this process
// verified under the same trust store resumes that session instead; one with a client
// certificate always makes a full handshake.
class SessionCache
{
public:
    static SessionCache& instance()
    {
        static SessionCache cache;
        return cache;
    }

    // A reference of the caller's, or null.
    SSL_SESSION* take(const std::string& key)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_sessions.find(key);
        if (it == m_sessions.end()) {
            return nullptr;
        }
        // The extra reference is taken under the lock; otherwise another thread's keep or forget
        // could free the session before the caller uses it.
        SSL_SESSION_up_ref(it->second);
        return it->second;
    }

    // Takes over the caller's reference.
    void keep(const std::string& key, SSL_SESSION* session)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // For a new key the map creates a null entry, and freeing null does nothing; for a known
        // key the older session is released.
        SSL_SESSION*& kept = m_sessions[key];
        SSL_SESSION_free(kept);
        kept = session;
    }

    // Drops only the cache's own reference; a connection that already took the session can go on
    // using it.
    void forget(const std::string& key)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_sessions.find(key);
        if (it != m_sessions.end()) {
            SSL_SESSION_free(it->second);
            m_sessions.erase(it);
        }
    }

private:
    SessionCache() = default;
    ~SessionCache()
    {
        for (auto& kept : m_sessions) {
            SSL_SESSION_free(kept.second);
        }
    }

    std::mutex m_mutex;
    // Each entry holds one reference to its session.
    std::map<std::string, SSL_SESSION*> m_sessions;
};

class NetSocketImpl_OpenSSL : public NetSocket::ImplBase
{
public:
    // The result of the crypto set-up is only remembered here, as a constructor has no return
    // code; Connect reports it as ZQSRV_RC_NotSupported.
    NetSocketImpl_OpenSSL() : m_cryptoReady(crypto::Initialize() == 0) {}

    ~NetSocketImpl_OpenSSL() override
    {
        Close();
        SSL_CTX_free(m_context);
    }

    bool IsOpen() const override { return m_chain != nullptr; }

    // True when a read would find something without waiting. A hang-up counts as well, because
    // poll reports it as ready.
    bool InputPending() const override
    {
        if (m_chain == nullptr || m_fd == nullptr) {
            return false;
        }
        // The buffer and the TLS layer may already hold bytes taken from the socket, which poll
        // could not see.
        if (BIO_ctrl_pending(m_chain) > 0) {
            return true;
        }
        pollfd p{m_fd->fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

    // May be called on a closed socket. Output that was collected but not flushed is wiped, not
    // sent.
    void Close() override
    {
        if (m_chain != nullptr) {
            // Frees the TLS object and the FdState along with the chain. m_top, m_ssl and m_fd
            // only borrow from it, so they must be cleared together with m_chain.
            BIO_free_all(m_chain);
        }
        m_chain = nullptr;
        m_top = nullptr;
        m_ssl = nullptr;
        m_fd = nullptr;
        wipeOut();
    }

    void SetTimeouts(const NetTimeouts& timeouts) override
    {
        m_timeouts = timeouts;
        // Also reaches a connection that is already open; connectOnce applies the same values to a
        // later one.
        applyBounds();
    }

    // Takes an absolute CClock::monotonicMs reading, or 0 for none. It stays in force across
    // connections until it is set again.
    void SetDeadline(int64_t deadlineMs) override
    {
        m_deadlineMs = deadlineMs;
        // The span from now to the deadline, kept only for the log message.
        m_deadlineBudgetMs = deadlineMs > 0 ? deadlineMs - CClock::monotonicMs() : 0;
        applyBounds();
    }

    // Makes at most two attempts. Only a handshake that offered a kept session can set
    // m_resumeRefused, and the second attempt offers none.
    int Connect(const char* host, uint32_t port, bool tls, const Credentials* certificate) override
    {
        m_resumeAllowed = true;
        m_resumeRefused = false;
        const int rc = connectOnce(host, port, tls, certificate);
        if (!m_resumeRefused) {
            return rc;
        }
        // A peer that fails a resumed handshake gets a full one on a new connection.
        m_resumeAllowed = false;
        m_resumeRefused = false;
        // The failed attempt has closed its chain, so this one does not run into the IsOpen check.
        return connectOnce(host, port, tls, certificate);
    }

    // Builds the chain from the bottom up. Until m_chain is set, each failure path must free the
    // parts itself and clear the borrowed pointers; after that Close does it all.
    int connectOnce(const char* host, uint32_t port, bool tls, const Credentials* certificate)
    {
        if (!m_cryptoReady) {
            return ZQSRV_RC_NotSupported;
        }
        if (IsOpen()) {
            return ZQSRV_RC_InvalidOperation;
        }
        if (host == nullptr || *host == '\0' || port == 0 || port > 65535) {
            DebugPrint(ZQ_DBG_ERROR, "NetSocket::Connect: Invalid host/port\n");
            return ZQSRV_RC_InvalidParameter;
        }
        m_peer = std::string(host) + ":" + std::to_string(port);
        // Port 443 gets TLS even when the caller did not ask for it.
        const bool useTls = port == 443 || tls;
        if (useTls) {
            // Done before the TCP connect, so a context that cannot be made costs no connection.
            const int rc = makeContext();
            if (rc != 0) {
                return rc;
            }
        }
        const int fd = connectTcp(bareHost(host), port);
        if (fd < 0) {
            DebugPrint(ZQ_DBG_ERROR, "NetSocket::Connect: BIO_do_connect failed\n");
            return ZQSRV_RC_CantConnect;
        }
        BIO* socketBio = BIO_new(fdMethod());
        if (socketBio == nullptr) {
            ::close(fd);
            return ZQSRV_RC_GeneralFailure;
        }
        m_fd = static_cast<FdState*>(BIO_get_data(socketBio));
        // From here the BIO owns the descriptor, and freeing the BIO closes it.
        m_fd->fd = fd;
        BIO* top = socketBio;
        if (useTls) {
            BIO* sslBio = BIO_new_ssl(m_context, 1);
            if (sslBio == nullptr) {
                DebugPrint(ZQ_DBG_ERROR, "NetSocket::Connect: BIO_new_connect failed\n");
                BIO_free(socketBio);
                m_fd = nullptr;
                return ZQSRV_RC_CantConnect;
            }
            // Borrowed: the TLS BIO keeps ownership of the object.
            BIO_get_ssl(sslBio, &m_ssl);
            top = BIO_push(sslBio, socketBio);
            // Must come before the handshake, which uses the expected name, the client certificate
            // and the kept session.
            const int rc = prepareSession(host, certificate);
            if (rc != 0) {
                BIO_free_all(top);
                m_ssl = nullptr;
                m_fd = nullptr;
                return rc;
            }
        }
        // The buffering BIO provides the line reads of ReadLine, as the socket BIO has no gets
        // function of its own.
        BIO* buffer = BIO_new(BIO_f_buffer());
        if (buffer == nullptr || BIO_set_read_buffer_size(buffer, kBufferSize) != 1) {
            // The buffer is not yet part of the chain here, so it is freed apart from the rest;
            // freeing null is harmless.
            BIO_free(buffer);
            BIO_free_all(top);
            m_ssl = nullptr;
            m_fd = nullptr;
            return ZQSRV_RC_GeneralFailure;
        }
        m_chain = BIO_push(buffer, top);
        m_top = top;
        m_out.assign(kBufferSize, 0);
        m_outLength = 0;
        applyBounds();
        if (useTls) {
            const int rc = handshake();
            // The handshake replaced the bounds with its own budget; this puts the regular ones
            // back for the exchange that follows.
            applyBounds();
            if (rc != 0) {
                Close();
                return rc;
            }
        }
        return ZQSRV_RC_Success;
    }

    // Keeps reading until the buffer is full. Success with a smaller count therefore means that
    // the stream ended, which the body reader depends on to notice a cut-off reply.
    int Read(void* buffer, size_t size, size_t* count) override
    {
        if (count != nullptr) {
            *count = 0;
        }
        if (m_chain == nullptr) {
            return ZQSRV_RC_NotConnected;
        }
        size_t got = 0;
        char* out = static_cast<char*>(buffer);
        while (got < size) {
            // BIO_read takes an int length, so very large requests are split.
            const size_t want = std::min<size_t>(size - got, 0x40000000);
            const int n = BIO_read(m_chain, out + got, static_cast<int>(want));
            if (n > 0) {
                got += static_cast<size_t>(n);
                continue;
            }
            // Zero counts as the end only when no retry is flagged and no wait has run out; a
            // time-out must not pass for a complete stream.
            if (n == 0 && !BIO_should_retry(m_chain) && (m_fd == nullptr || !m_fd->timedOut)) {
                break; // the stream ended
            }
            // Even on failure the caller learns how many bytes arrived.
            if (count != nullptr) {
                *count = got;
            }
            return readFailure("NetSocket::Read");
        }
        if (count != nullptr) {
            *count = got;
        }
        return ZQSRV_RC_Success;
    }

    // Reads at most size - 1 characters plus the terminating NUL and keeps the line feed. Success
    // with a length of 0 means the stream has ended.
    int ReadLine(char* buffer, size_t size, size_t* length) override
    {
        if (length != nullptr) {
            *length = 0;
        }
        if (m_chain == nullptr) {
            return ZQSRV_RC_NotConnected;
        }
        if (buffer == nullptr || size == 0) {
            return ZQSRV_RC_InvalidParameter;
        }
        const int n = BIO_gets(m_chain, buffer, static_cast<int>(std::min<size_t>(size, 0x7FFFFFFF)));
        if (n < 0 || lineInterrupted(buffer, n, size)) {
            // Leaves no half line behind for a caller that overlooks the code.
            buffer[0] = '\0';
            return readFailure("NetSocket::ReadLine");
        }
        if (length != nullptr) {
            *length = static_cast<size_t>(n);
        }
        return ZQSRV_RC_Success;
    }

    int ReadLine(String& line) override
    {
        line.Clear();
        if (m_chain == nullptr) {
            return ZQSRV_RC_NotConnected;
        }
        char buffer[kLineSize];
        // At most 4095 characters come back at a time; the rest of a longer line is returned by
        // the next call.
        const int n = BIO_gets(m_chain, buffer, sizeof(buffer));
        if (n < 0 || lineInterrupted(buffer, n, sizeof(buffer))) {
            return readFailure("NetSocket::ReadLine");
        }
        // Assigned by length, not as a C string, so NUL bytes inside the line survive and the
        // header reader can find and refuse them.
        line.Assign(buffer, static_cast<uint32_t>(n));
        return ZQSRV_RC_Success;
    }

    // Collected in our own buffer rather than a buffering BIO's, whose copy of a
    // request (credentials included) would stay in memory after it was sent.
    int Write(const void* bytes, size_t count) override
    {
        if (m_chain == nullptr) {
            return ZQSRV_RC_NotConnected;
        }
        // With 60,000 bytes collected and 10,000 more to add, the sum exceeds 65,536: the first
        // 60,000 go out and the new ones start an empty buffer.
        if (m_outLength + count > m_out.size()) {
            const int rc = sendOut();
            if (rc != 0) {
                return rc;
            }
        }
        // A block as large as the buffer skips it. The order of bytes is kept, since anything
        // collected before made the sum too large and was sent above.
        if (count >= m_out.size()) {
            return writeThrough(bytes, count, "NetSocket::Write");
        }
        std::memcpy(m_out.data() + m_outLength, bytes, count);
        m_outLength += count;
        return ZQSRV_RC_Success;
    }

    int WriteString(const char* text) override
    {
        if (text == nullptr) {
            return ZQSRV_RC_InvalidParameter;
        }
        const int rc = Write(text, std::strlen(text));
        return rc == ZQSRV_RC_IOError ? rcWithLabel(rc, "NetSocket::WriteString") : rc;
    }

    // Must follow the last Write of a request, or its tail stays in m_out and the peer waits for
    // it.
    int Flush() override
    {
        if (m_chain == nullptr) {
            return ZQSRV_RC_NotConnected;
        }
        const int rc = sendOut();
        if (rc != 0) {
            return rc;
        }
        if (BIO_flush(m_top) <= 0) {
            return writeFailure("NetSocket::Flush");
        }
        return ZQSRV_RC_Success;
    }

private:
    // What is collected goes out and is wiped, sent or not.
    int sendOut()
    {
        // Wiped on failure as well, so data that could not be sent is not tried again by a later
        // Flush.
        const int rc = m_outLength > 0 ? writeThrough(m_out.data(), m_outLength, "NetSocket::Flush") : 0;
        wipeOut();
        return rc;
    }

    void wipeOut()
    {
        // Only the used part needs wiping: the buffer starts zeroed and each earlier use was wiped
        // in the same way.
        SecureZero(m_out.data(), m_outLength);
        m_outLength = 0;
    }

    int writeThrough(const void* bytes, size_t count, const char* label)
    {
        const char* data = static_cast<const char*>(bytes);
        size_t done = 0;
        while (done < count) {
            const size_t piece = std::min<size_t>(count - done, 0x40000000);
            // Enters at m_top, below the buffering BIO. One call may take only part of the data,
            // hence the loop.
            const int n = BIO_write(m_top, data + done, static_cast<int>(piece));
            if (n <= 0) {
                return writeFailure(label);
            }
            done += static_cast<size_t>(n);
        }
        return ZQSRV_RC_Success;
    }

    // The socket BIO's waits: the idle bounds of reading and writing, and the deadline.
    void applyBounds()
    {
        // Without a connection there is nothing to set yet; connectOnce calls this again once the
        // chain stands.
        if (m_fd == nullptr) {
            return;
        }
        m_fd->readBoundMs = m_timeouts.readMs;
        m_fd->writeBoundMs = m_timeouts.writeMs;
        m_fd->deadlineMs = m_deadlineMs;
    }

    int rcWithLabel(int rc, const char* label)
    {
        crypto::DebugPrintCryptoErrorMsg(label);
        return rc;
    }

    // A line that stopped short of its end without a line feed was cut by a time-out or error.
    bool lineInterrupted(const char* buffer, int n, size_t size) const
    {
        if (n > 0 && buffer[n - 1] == '\n') {
            return false;
        }
        // A full buffer is no interruption: with a size of 4096, a return of 4095 characters
        // leaves room only for the NUL.
        if (static_cast<size_t>(n) + 1 >= size) {
            return false; // a long line arrives in pieces
        }
        // BIO_gets hands over the characters it has even when the read below it failed, so a
        // positive count alone does not show a time-out. Without one, an unfinished last line
        // before the end of the stream is passed on.
        return m_fd != nullptr && m_fd->timedOut;
    }

    int readFailure(const char* label) { return ioFailure(label, true); }

    int writeFailure(const char* label) { return ioFailure(label, false); }

    // Turns a failed transfer into a result code: ZQSRV_RC_TimedOut if a wait ran out, otherwise
    // ZQSRV_RC_IOError. The stop and the deadline are asked first, so the idle bound is blamed
    // only when neither ended the wait.
    int ioFailure(const char* label, bool reading)
    {
        crypto::DebugPrintCryptoErrorMsg(label);
        if (m_fd == nullptr || !m_fd->timedOut) {
            return ZQSRV_RC_IOError;
        }
        if (m_fd->stopHit) {
            logStopping();
        } else if (m_fd->deadlineHit) {
            logDeadline();
        } else if (reading) {
            LogMessage(ZQ_LOG_WARN, "No data from %s within %lld ms; the request is abandoned", m_peer.c_str(),
                       static_cast<long long>(m_timeouts.readMs));
        } else {
            LogMessage(ZQ_LOG_WARN, "%s accepted no data within %lld ms; the request is abandoned", m_peer.c_str(),
                       static_cast<long long>(m_timeouts.writeMs));
        }
        return ZQSRV_RC_TimedOut;
    }

    void logStopping()
    {
        LogMessage(ZQ_LOG_WARN, "The service is stopping; the request to %s is abandoned", m_peer.c_str());
    }

    void logDeadline()
    {
        LogMessage(ZQ_LOG_WARN, "The exchange with %s did not finish within %lld ms; the request is abandoned",
                   m_peer.c_str(), static_cast<long long>(m_deadlineBudgetMs));
    }

    int makeContext()
    {
        SSL_CTX_free(m_context);
        m_context = nullptr;
        // Fetched for each connection, so a store replaced in the meantime takes effect. Holding
        // it keeps the controller CA check and the generation number in step with the store this
        // context verifies against.
        m_trust = crypto::TrustStore::current();
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        if (ctx == nullptr || m_trust == nullptr) {
            SSL_CTX_free(ctx);
            crypto::DebugPrintCryptoErrorMsg("NetSocket::Connect");
            return ZQSRV_RC_GeneralFailure;
        }
        if (SSL_CTX_set_cipher_list(ctx, kCipherList) != 1 || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
            SSL_CTX_free(ctx);
            crypto::DebugPrintCryptoErrorMsg("NetSocket::Connect");
            return ZQSRV_RC_GeneralFailure;
        }
        SSL_CTX_set_options(ctx, SSL_OP_NO_SSLv3 | SSL_OP_NO_COMPRESSION);
        // Lets one read from the socket take in more than the current TLS record, which saves
        // system calls.
        SSL_CTX_set_read_ahead(ctx, 1);
        SSL_CTX_set1_cert_store(ctx, m_trust->store());
        // Client sessions are reported to keepSession only in this mode. OpenSSL's own store is
        // switched off because it belongs to the context, which is replaced at the next connect.
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_sess_set_new_cb(ctx, &NetSocketImpl_OpenSSL::keepSession);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &NetSocketImpl_OpenSSL::verifyPeer);
        m_context = ctx;
        return ZQSRV_RC_Success;
    }

    int prepareSession(const char* host, const Credentials* certificate)
    {
        // Lets the static callbacks find this object; without it verifyPeer could excuse no name
        // and keepSession would keep nothing.
        SSL_set_app_data(m_ssl, this);
        m_nameExempted = false;
        const std::string bare = bareHost(host);
        const bool numeric = IsNumericIPv4Address(host) || IsNumericIPv6Address(host);
        X509_VERIFY_PARAM* param = SSL_get0_param(m_ssl);
        // A certificate for "*.example.com" can still match, but one for "w*.example.com" cannot.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        int ok = 1;
        // An address is compared with the certificate's IP entries and sent without a server name,
        // as that TLS extension carries only DNS names.
        if (numeric) {
            // An address with a zone ("fe80::1%2") is checked without it.
            ok = X509_VERIFY_PARAM_set1_ip_asc(param, bare.substr(0, bare.find('%')).c_str());
        } else {
            ok = SSL_set_tlsext_host_name(m_ssl, host) == 1 && X509_VERIFY_PARAM_set1_host(param, host, 0) == 1;
        }
        // Going on without an expected name would let a certificate issued for another host pass.
        if (ok != 1) {
            LogMessage(ZQ_LOG_ERROR, "Cannot check the identity of %s: the name is not usable", m_peer.c_str());
            crypto::DebugPrintCryptoErrorMsg("NetSocket::Connect");
            return ZQSRV_RC_CantConnect;
        }
        const bool clientCertificate = certificate != nullptr && certificate->type == CREDENTIAL_CERTIFICATE_CONTEXT &&
                                       certificate->publicKey.context != nullptr;
        // The trust store's generation is part of the key, as in "host:443 3", so sessions
        // verified under an earlier store are not found again. An empty key, used with a client
        // certificate, turns off both resuming and keeping.
        m_sessionKey = clientCertificate ? std::string() : m_peer + " " + std::to_string(m_trust->generation());
        m_resuming = false;
        SSL_SESSION* kept =
            m_sessionKey.empty() || !m_resumeAllowed ? nullptr : SessionCache::instance().take(m_sessionKey);
        if (kept != nullptr) {
            m_resuming = SSL_set_session(m_ssl, kept) == 1;
            // SSL_set_session takes a reference of its own, so the one from the cache is released
            // whether or not the call succeeded.
            SSL_SESSION_free(kept);
        }
        if (clientCertificate) {
            const crypto::PublicKeyContext& context = *certificate->publicKey.context;
            X509* cert = context->GetCertificateObject();
            EVP_PKEY* key = context->GetPrivateKey();
            if (cert == nullptr || key == nullptr || SSL_use_certificate(m_ssl, cert) != 1 ||
                SSL_use_PrivateKey(m_ssl, key) != 1) {
                LogMessage(ZQ_LOG_ERROR, "The client certificate for %s cannot be used", m_peer.c_str());
                crypto::DebugPrintCryptoErrorMsg("NetSocket::Connect");
                return ZQSRV_RC_CantConnect;
            }
        }
        return ZQSRV_RC_Success;
    }

    // The whole handshake has the connect budget (and no more than the deadline left).
    int handshake()
    {
        const int64_t budgetEnd = CClock::monotonicMs() + m_timeouts.connectMs;
        m_fd->readBoundMs = m_timeouts.connectMs;
        m_fd->writeBoundMs = m_timeouts.connectMs;
        // The nearer of the two ends applies: with 3000 ms left to the deadline and a connect
        // budget of 10000 ms, the handshake gets 3000 ms.
        m_fd->deadlineMs = m_deadlineMs > 0 ? std::min(m_deadlineMs, budgetEnd) : budgetEnd;
        if (BIO_do_handshake(m_chain) >= 1) {
            ERR_clear_error();
            X509* peer = SSL_get1_peer_certificate(m_ssl);
            X509_free(peer);
            if (m_nameExempted) {
                DebugPrint(ZQ_DBG_DETAIL, "NetSocket::Connect: %s accepted by a controller CA without its name\n",
                           m_peer.c_str());
            }
            return ZQSRV_RC_Success;
        }
        DebugPrint(ZQ_DBG_ERROR, "NetSocket::Connect: BIO_do_handshake failed\n");
        // Whatever the cause, the session is dropped, so the next connection does not offer it
        // again.
        if (!m_sessionKey.empty()) {
            SessionCache::instance().forget(m_sessionKey);
        }
        const long verify = SSL_get_verify_result(m_ssl);
        // A second try makes sense only if the kept session may be to blame; a rejected
        // certificate or a time-out is reported at once.
        if (m_resuming && verify == X509_V_OK && !m_fd->timedOut) {
            DebugPrint(ZQ_DBG_DETAIL, "NetSocket::Connect: %s refused to resume the session: %s\n", m_peer.c_str(),
                       openSslErrors().c_str());
            m_resumeRefused = true;
        } else if (verify != X509_V_OK) {
            LogMessage(ZQ_LOG_ERROR, "TLS peer %s rejected: %s (certificate depth %d)", m_peer.c_str(),
                       X509_verify_cert_error_string(verify), m_failedDepth);
            // Errors left in the thread's queue could be mistaken for the result of a later
            // OpenSSL call.
            ERR_clear_error();
        } else if (m_fd->stopHit) {
            logStopping();
            ERR_clear_error();
        } else if (m_fd->deadlineHit && m_fd->deadlineMs == m_deadlineMs) {
            // The socket's deadline is the nearer of two ends. It equals m_deadlineMs only when
            // the caller's deadline came first; otherwise the connect budget ran out, which the
            // next branch reports.
            logDeadline();
            ERR_clear_error();
        } else if (m_fd->timedOut) {
            LogMessage(ZQ_LOG_ERROR, "TLS handshake with %s timed out after %lld ms", m_peer.c_str(),
                       static_cast<long long>(m_timeouts.connectMs));
            ERR_clear_error();
        } else {
            LogMessage(ZQ_LOG_ERROR, "TLS handshake with %s failed: %s", m_peer.c_str(), openSslErrors().c_str());
        }
        return ZQSRV_RC_CantConnect;
    }

    // Non-blocking connect within the connect budget (and the deadline); the socket stays
    // non-blocking, as the socket BIO waits with poll.
    int connectTcp(const std::string& host, uint32_t port)
    {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        const std::string service = std::to_string(port);
        const int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
        if (gai != 0) {
            LogMessage(ZQ_LOG_WARN, "Cannot resolve %s: %s", m_peer.c_str(), ::gai_strerror(gai));
            return -1;
        }
        // Started after the name lookup, so the budget covers the connection attempts alone, all
        // addresses together.
        CStopwatch budget;
        budget.start();
        int lastError = 0;
        bool timedOut = false;
        int fd = -1;
        // Tries the addresses in the resolver's order and stops at the first that connects.
        for (addrinfo* a = list; a != nullptr && fd < 0; a = a->ai_next) {
            const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
            if (s < 0) {
                lastError = errno;
                continue;
            }
            int rc = ::connect(s, a->ai_addr, a->ai_addrlen);
            // The usual answer of a non-blocking connect: the attempt is under way and its outcome
            // must be waited for.
            if (rc != 0 && errno == EINPROGRESS) {
                rc = waitConnected(s, budget, &lastError, &timedOut);
            } else if (rc != 0) {
                lastError = errno;
            }
            if (rc == 0) {
                fd = s;
            } else {
                ::close(s);
                // The budget is shared, so after a time-out nothing is left for further addresses.
                if (timedOut) {
                    break;
                }
            }
        }
        ::freeaddrinfo(list);
        if (fd < 0) {
            if (timedOut && CStopRequest::isRequested()) {
                logStopping();
            } else if (timedOut) {
                LogMessage(ZQ_LOG_WARN, "Connecting to %s timed out after %lld ms", m_peer.c_str(),
                           static_cast<long long>(m_timeouts.connectMs));
            } else {
                LogMessage(ZQ_LOG_WARN, "Cannot connect to %s: %s", m_peer.c_str(), std::strerror(lastError));
            }
            return -1;
        }
        // Write already gathers small pieces, so the kernel need not delay a short segment to do
        // the same.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        return fd;
    }

    // Returns 0 once connected, otherwise -1 with either timedOut or lastError set.
    int waitConnected(int fd, const CStopwatch& budget, int* lastError, bool* timedOut)
    {
        for (;;) {
            int64_t left = m_timeouts.connectMs - budget.elapsedMs();
            // The caller's deadline can shorten the budget but not extend it.
            if (m_deadlineMs > 0) {
                left = std::min(left, m_deadlineMs - CClock::monotonicMs());
            }
            if (left <= 0) {
                *timedOut = true;
                return -1;
            }
            pollfd p{fd, POLLOUT, 0};
            bool byGrace = false;
            const int n = CStopRequest::poll(&p, 1, left, &byGrace);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // Must leave here: the budget may still have time, and another round would wait on
            // although the service is stopping.
            if (n == 0 && byGrace) {
                *timedOut = true;
                return -1;
            }
            if (n == 0) {
                continue; // re-check the budget
            }
            // A socket also becomes writable when its connect has failed, so the outcome has to be
            // read from SO_ERROR. If poll itself failed, getsockopt is skipped and errno is still
            // poll's.
            int error = 0;
            socklen_t len = sizeof(error);
            if (n < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) {
                *lastError = errno;
                return -1;
            }
            if (error != 0) {
                *lastError = error;
                return -1;
            }
            return 0;
        }
    }

    // A session the peer offers for resumption, kept for the next connection to it.
    static int keepSession(SSL* ssl, SSL_SESSION* session)
    {
        const NetSocketImpl_OpenSSL* self = static_cast<const NetSocketImpl_OpenSSL*>(SSL_get_app_data(ssl));
        if (self == nullptr || self->m_sessionKey.empty() || SSL_SESSION_is_resumable(session) != 1) {
            return 0;
        }
        SessionCache::instance().keep(self->m_sessionKey, session);
        return 1;
    }

    // Peer identity: a certificate must name the host or address connected to,
    // except one that chains to a configured controller CA file, whose
    // controller address may not appear in it.
    static int verifyPeer(int preverified, X509_STORE_CTX* store)
    {
        SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        NetSocketImpl_OpenSSL* self =
            ssl != nullptr ? static_cast<NetSocketImpl_OpenSSL*>(SSL_get_app_data(ssl)) : nullptr;
        // OpenSSL has found no error at this step, so there is nothing to excuse.
        if (preverified == 1) {
            return 1;
        }
        const int error = X509_STORE_CTX_get_error(store);
        if (self != nullptr) {
            // Remembered for the log line of a rejected peer; depth 0 is the peer's own
            // certificate.
            self->m_failedDepth = X509_STORE_CTX_get_error_depth(store);
        }
        // Only a wrong name or address can be excused; an expired or untrusted certificate stays
        // rejected even under a controller CA.
        if (self == nullptr || (error != X509_V_ERR_HOSTNAME_MISMATCH && error != X509_V_ERR_IP_ADDRESS_MISMATCH)) {
            return 0;
        }
        STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(store);
        for (int i = 0; chain != nullptr && i < sk_X509_num(chain); ++i) {
            if (self->m_trust->isControllerCA(sk_X509_value(chain, i))) {
                self->m_nameExempted = true;
                // The stored error is cleared too, because handshake reads the verify result
                // later. Returning 1 excuses this error alone: another one found in the chain
                // calls this function again.
                X509_STORE_CTX_set_error(store, X509_V_OK);
                return 1;
            }
        }
        return 0;
    }

    bool m_cryptoReady;
    // Kept across connections; connectMs bounds the connect and the handshake, the others each
    // wait for data.
    NetTimeouts m_timeouts;
    SSL_CTX* m_context = nullptr;
    std::shared_ptr<const crypto::TrustStore> m_trust; // of the last context made
    int64_t m_deadlineMs = 0;
    int64_t m_deadlineBudgetMs = 0;
    BIO* m_chain = nullptr;
    BIO* m_top = nullptr; // below the buffering BIO, which only reads: the TLS or the socket BIO
    std::vector<uint8_t> m_out;
    // Number of bytes waiting in m_out; never more than its size.
    size_t m_outLength = 0;
    SSL* m_ssl = nullptr;
    FdState* m_fd = nullptr; // owned by the chain's socket BIO
    std::string m_peer;
    std::string m_sessionKey; // empty: no session is resumed or kept
    bool m_resumeAllowed = true;
    bool m_resuming = false;      // this handshake offers a kept session
    bool m_resumeRefused = false; // and the peer failed it
    bool m_nameExempted = false;
    // Only meaningful after a verification error, when handshake logs it.
    int m_failedDepth = 0;
};

} // namespace

NetSocket::NetSocket() : m_impl(new NetSocketImpl_OpenSSL) {}

NetSocket::~NetSocket() = default;

} // namespace zqsrv
