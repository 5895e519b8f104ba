/*
 * Serves HTTP/1.x over TLS with one detached thread per accepted connection, and misbehaves on
 * purpose where a fault matches the request. Each thread loops: it parses a request, looks for a
 * fault, waits if the fault holds or delays, lets the handler fill the reply, logs it and sends
 * it. The framing headers are made here, not by the handler. The threads, release and stop share
 * one mutex and condition variable, which cover the open sockets, the thread count and the
 * released fault ids. Stopping is final, as the stop flag is never lowered.
 */
#include "httpsserver.h"

#include "faultreply.h"
#include "timescale.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <vector>

namespace ombrix {

namespace {

// The line limit serves the request line, header lines, chunk sizes and trailers alike. The body
// limit of 64 MiB counts bytes before gzip is undone; inflating has its own limit.
const size_t kMaxLine = 16384;
const size_t kMaxHeaderBytes = 65536;
const size_t kMaxBody = 64u << 20;
// A reply that cannot be sent for this long ends the connection (program time).
const int kSendMs = 30000;

std::string trim(const std::string& s)
{
    size_t b = 0;
    size_t e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) {
        ++b;
    }
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) {
        --e;
    }
    return s.substr(b, e - b);
}

// Compares whole list items, so "close" is found in "Keep-Alive, close" but not in "closed".
bool hasToken(const std::string& list, const std::string& token)
{
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        if (comma == std::string::npos) {
            comma = list.size();
        }
        if (equalsIgnoreCase(trim(list.substr(pos, comma - pos)), token)) {
            return true;
        }
        pos = comma + 1;
    }
    return false;
}

// chunk-size [ BWS ";" chunk-ext ]: hex digits only, so "0x5", "+5", " 5" or "5zz" are refused.
bool parseChunkSize(const std::string& line, unsigned long long& size)
{
    size_t i = 0;
    size = 0;
    while (i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i]))) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i])));
        // After isxdigit and tolower only the digits 0 to 9 sort at or below '9'. "1a" gives 1,
        // then 1 * 16 + 10 = 26.
        const unsigned digit = c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>(c - 'a' + 10);
        // A size above a sixteenth of the maximum would overflow on the next digit, so it is
        // pinned to the maximum, where it stays for the digits after it.
        size = size > (~0ull >> 4) ? ~0ull : size * 16 + digit; // saturates: too large for any limit
        ++i;
    }
    if (i == 0) {
        return false;
    }
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
        ++i;
    }
    return i == line.size() || line[i] == ';';
}

// Interim replies, 204 and 304 end at their head, so they get neither a length nor a body.
bool statusHasBody(int status)
{
    return status >= 200 && status != 204 && status != 304;
}

} // namespace

// One accepted TLS connection with a read buffer for line-wise parsing.
class HttpsServer::Connection
{
public:
    // Borrows both handles: serve frees the SSL object, and the thread that runs serve closes the
    // socket.
    Connection(SSL* ssl, int fd) : m_ssl(ssl), m_fd(fd) {}

    // A line must end in CRLF and hold no other CR: a real controller's server refuses
    // bare line ends, so a client that sends them must not pass here.
    bool readLine(std::string& line, size_t max)
    {
        line.clear();
        for (;;) {
            const size_t nl = m_buf.find('\n', m_pos);
            if (nl != std::string::npos) {
                line = m_buf.substr(m_pos, nl - m_pos);
                // The line is consumed before it is checked; a malformed one is not read again.
                m_pos = nl + 1;
                compact();
                // The first CR must also be the last character. "a\rb\r" has its first CR at 1 and
                // not at 3, so it is refused.
                if (line.empty() || line.back() != '\r' || line.find('\r') != line.size() - 1) {
                    m_malformed = true;
                    return false;
                }
                line.pop_back();
                return true;
            }
            // Without this limit a client that never sends a line end would make the buffer grow
            // for as long as it keeps sending.
            if (m_buf.size() - m_pos > max) {
                m_tooLong = true;
                return false;
            }
            // Neither flag is set when the connection ended or timed out, which is how the caller
            // tells silence from a bad request.
            if (!fill()) {
                return false;
            }
        }
    }

    // Appends to out, so successive chunks gather in one body.
    bool readExact(size_t n, std::string& out)
    {
        while (m_buf.size() - m_pos < n) {
            if (!fill()) {
                return false;
            }
        }
        out.append(m_buf, m_pos, n);
        m_pos += n;
        compact();
        return true;
    }

    bool write(const std::string& data)
    {
        size_t done = 0;
        while (done < data.size()) {
            // SSL_write takes its length as an int, so large data goes in pieces of at most 1 MiB.
            const int chunk = static_cast<int>(std::min<size_t>(data.size() - done, 1 << 20));
            const int n = SSL_write(m_ssl, data.data() + done, chunk);
            if (n <= 0) {
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }

    bool tooLong() const { return m_tooLong; }
    bool malformed() const { return m_malformed; }
    SSL* ssl() const { return m_ssl; }
    int fd() const { return m_fd; }

private:
    bool fill()
    {
        char buf[16384];
        const int n = SSL_read(m_ssl, buf, sizeof(buf));
        // Covers an orderly close, an error and the receive timeout alike.
        if (n <= 0) {
            return false;
        }
        m_buf.append(buf, static_cast<size_t>(n));
        return true;
    }

    void compact()
    {
        // Erasing moves the rest of the buffer down, so it waits until over 64 KiB are used up and
        // is not paid for each line.
        if (m_pos > 65536) {
            m_buf.erase(0, m_pos);
            m_pos = 0;
        }
    }

    SSL* m_ssl;
    int m_fd;
    // Bytes before m_pos are consumed. Those after it may already belong to the next request, so
    // the buffer must live as long as the connection.
    std::string m_buf;
    size_t m_pos = 0;
    bool m_tooLong = false;
    bool m_malformed = false;
};

// After refusing a request whose rest is still arriving: closing at once would answer
// the unread bytes with a reset that can overtake the refusal, so read them away first.
void HttpsServer::lingeringClose(Connection& conn)
{
    // The client gets the TLS close notice and then the end of the stream, so it can finish
    // reading the refusal while its own data is drained.
    SSL_shutdown(conn.ssl());
    ::shutdown(conn.fd(), SHUT_WR);
    timeval tv{};
    tv.tv_usec = 200000;
    ::setsockopt(conn.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    char buf[16384];
    size_t total = 0;
    ssize_t n;
    // Reads the raw socket, since the bytes are thrown away undecrypted. It ends when the client
    // closes, after 200 ms of silence, past 4 MiB or when the server stops.
    while (total < (4u << 20) && !m_stopping && (n = ::recv(conn.fd(), buf, sizeof(buf), 0)) > 0) {
        total += static_cast<size_t>(n);
    }
}

HttpsServer::HttpsServer(SSL_CTX* ctx, FaultSet& faults, RequestLog& log, Handler handler, int idleCloseMs)
    : m_ctx(ctx), m_faults(faults), m_log(log), m_handler(std::move(handler)), m_idleCloseMs(idleCloseMs)
{
}

HttpsServer::~HttpsServer()
{
    // Does nothing if stop was already called.
    stop();
}

int HttpsServer::start(const std::string& address, int port)
{
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) {
        throw std::runtime_error(std::string("cannot make a socket: ") + std::strerror(errno));
    }
    // Lets a restarted simulator bind its port while old connections on it are still in TIME_WAIT.
    const int one = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
        throw std::runtime_error("not an IPv4 address: " + address);
    }
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || ::listen(m_listenFd, 64) != 0) {
        // The text is taken before close, which may change errno.
        const std::string err = std::strerror(errno);
        ::close(m_listenFd);
        m_listenFd = -1;
        throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port) + ": " + err);
    }
    // Reads back the bound address, so that port 0, which lets the kernel choose, returns the port
    // actually in use.
    socklen_t len = sizeof(sa);
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&sa), &len);
    m_acceptThread = std::thread([this] { acceptLoop(); });
    return ntohs(sa.sin_port);
}

void HttpsServer::stop()
{
    // Only the first call does the work; a later or concurrent one returns at once, without
    // waiting for it.
    if (m_stopping.exchange(true)) {
        return;
    }
    // Shutting the socket down wakes the blocked accept. It is closed only after the join, so the
    // accept loop never uses a descriptor number that has been given to something else.
    if (m_listenFd >= 0) {
        ::shutdown(m_listenFd, SHUT_RDWR);
    }
    if (m_acceptThread.joinable()) {
        m_acceptThread.join();
    }
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    // This wakes threads blocked on their sockets. It does not close them, as each thread closes
    // its own.
    for (int fd : m_active) {
        ::shutdown(fd, SHUT_RDWR);
    }
    // Wakes the threads waiting in a fault's hold or delay. The flag was raised before the mutex
    // was taken, so a waiter either sees it or gets this signal.
    m_cv.notify_all();
    // The threads are detached and use this object, so they are waited for by count, for at most
    // ten seconds.
    m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_threads == 0; });
}

void HttpsServer::acceptLoop()
{
    while (!m_stopping) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // These concern one call or one client that gave up; other errors end the loop.
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (!m_stopping) {
                std::cerr << "ombrix-sim: accept failed: " << std::strerror(errno) << "\n";
            }
            break;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        // A connection accepted just as the server stops is closed here and gets no thread.
        if (m_stopping) {
            ::close(fd);
            break;
        }
        // Registered before its thread exists, so the count cannot drop before it has risen.
        m_active.insert(fd);
        ++m_threads;
        std::thread([this, fd] {
            serve(fd);
            // Socket removal and close happen under the mutex that stop holds while it walks the
            // set, so stop cannot shut down a reused number. Signalling under it too keeps stop
            // from returning while the condition variable is still in use here.
            std::lock_guard<std::mutex> done(m_mutex);
            m_active.erase(fd);
            ::close(fd);
            --m_threads;
            m_cv.notify_all();
        }).detach();
    }
}

// True when the full time passed, false when the server stops. A release also wakes the wait, but
// the condition sends it back to sleep.
bool HttpsServer::sleepUnlessStopping(int ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return !m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopping.load(); });
}

void HttpsServer::release(int faultId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The id stays in the set, so a release that comes before the hold is not lost, and later
    // holds of that id pass straight through.
    m_released.insert(faultId);
    m_cv.notify_all();
}

bool HttpsServer::holdUntilReleased(int faultId)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Has no time limit: only a release of this id or a stop ends it.
    m_cv.wait(lock, [this, faultId] { return m_stopping.load() || m_released.count(faultId) > 0; });
    return !m_stopping;
}

// On false, a status other than 0 is to be answered, while 0 means that the client went away or
// fell silent and gets no reply.
bool HttpsServer::readRequest(Connection& conn, HttpRequest& req, int& errorStatus)
{
    errorStatus = 0;
    std::string line;
    // Skips empty lines before a request, such as a stray line end after the previous body.
    do {
        if (!conn.readLine(line, kMaxLine)) {
            errorStatus = conn.tooLong() ? 414 : conn.malformed() ? 400 : 0;
            return false;
        }
    } while (line.empty());
    const size_t sp1 = line.find(' ');
    // Exactly two spaces are allowed: "GET /x HTTP/1.1" has them at 3 and 6. One fewer or one more
    // is a 400.
    const size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string::npos || line.find(' ', sp2 + 1) != std::string::npos) {
        errorStatus = 400;
        return false;
    }
    req.method = line.substr(0, sp1);
    req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    req.version = line.substr(sp2 + 1);
    if (req.version != "HTTP/1.1" && req.version != "HTTP/1.0") {
        errorStatus = 400;
        return false;
    }
    size_t headerBytes = 0;
    for (;;) {
        if (!conn.readLine(line, kMaxLine)) {
            errorStatus = conn.tooLong() ? 431 : conn.malformed() ? 400 : 0;
            return false;
        }
        if (line.empty()) {
            break;
        }
        headerBytes += line.size();
        req.headerLines.push_back(line);
        // In "Host : a" the blank at 4 comes before the colon at 5, so the line is refused. A
        // folded line, which starts with a blank, fails the same way.
        const size_t colon = line.find(':');
        // No white space inside a field name or before its colon (a request smuggling vector).
        if (headerBytes > kMaxHeaderBytes || colon == std::string::npos || colon == 0 ||
            line.find_first_of(" \t") < colon) {
            errorStatus = headerBytes > kMaxHeaderBytes ? 431 : 400;
            return false;
        }
        req.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
    }
    // HTTP/1.1 demands exactly one Host; servers answer 400 without it.
    const auto hosts =
        std::count_if(req.headers.begin(), req.headers.end(),
                      [](const std::pair<std::string, std::string>& h) { return equalsIgnoreCase(h.first, "Host"); });
    // HTTP/1.0 may leave Host out but may not repeat it.
    if (req.version == "HTTP/1.1" ? hosts != 1 : hosts > 1) {
        errorStatus = 400;
        return false;
    }
    const size_t q = req.target.find('?');
    // A refused path becomes "" and the request still goes on, so later steps must cope with an
    // empty path.
    req.path = normalisePath(req.target.substr(0, q));
    req.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);

    // The chunks are joined before gzip is undone, as the compressed stream may be split anywhere
    // between them.
    return readBody(conn, req, errorStatus) && decodeContentCoding(req, errorStatus);
}

bool HttpsServer::readBody(Connection& conn, HttpRequest& req, int& errorStatus)
{
    std::string line;
    const std::string te = headerValue(req.headers, "Transfer-Encoding");
    const std::string cl = headerValue(req.headers, "Content-Length");
    // With Transfer-Encoding present, Content-Length is not used at all.
    const bool chunked = !te.empty();
    if (chunked && !equalsIgnoreCase(te, "chunked")) {
        errorStatus = 501;
        return false;
    }
    size_t length = 0;
    if (!chunked && !cl.empty()) {
        // Twelve digits cannot overflow stoull, and the digit test keeps out the signs and blanks
        // that stoull would accept.
        if (cl.size() > 12 || !std::all_of(cl.begin(), cl.end(), [](unsigned char c) { return std::isdigit(c); })) {
            errorStatus = 400;
            return false;
        }
        length = std::stoull(cl);
        if (length > kMaxBody) {
            errorStatus = 413;
            return false;
        }
    }
    // Such a client holds its body back until told to go on. This comes after the length check, so
    // a declared length that is too large gets its 413 before the body is sent.
    if ((chunked || length > 0) && equalsIgnoreCase(headerValue(req.headers, "Expect"), "100-continue")) {
        conn.write("HTTP/1.1 100 Continue\r\n\r\n");
    }
    if (chunked) {
        for (;;) {
            if (!conn.readLine(line, kMaxLine)) {
                errorStatus = 400;
                return false;
            }
            unsigned long long size = 0;
            if (!parseChunkSize(line, size)) {
                errorStatus = 400;
                return false;
            }
            // The first test protects the sum: a size pinned to the maximum plus 10 bytes already
            // read would wrap round to 9 and pass.
            if (size > kMaxBody || req.body.size() + size > kMaxBody) {
                errorStatus = 413;
                return false;
            }
            if (size == 0) {
                // Trailer fields are read to keep the stream in step, and dropped.
                do { // trailer fields end with an empty line
                    if (!conn.readLine(line, kMaxLine)) {
                        errorStatus = 400;
                        return false;
                    }
                } while (!line.empty());
                break;
            }
            // The data must be followed directly by its own line end; anything else means that the
            // chunk size was wrong.
            if (!conn.readExact(static_cast<size_t>(size), req.body) || !conn.readLine(line, kMaxLine) ||
                !line.empty()) {
                errorStatus = 400;
                return false;
            }
        }
    } else if (length > 0 && !conn.readExact(length, req.body)) {
        errorStatus = 400;
        return false;
    }
    return true;
}

void HttpsServer::refuse(Connection& conn, int status)
{
    HttpResponse resp;
    resp.setError(status, errorIdFor(status), "The request could not be read.");
    // The connection always closes after a refusal, because the place where the next request
    // starts is unknown.
    conn.write(formatHead(resp, false, false) + resp.body);
    lingeringClose(conn);
}

std::string HttpsServer::formatHead(const HttpResponse& resp, bool chunked, bool keepAlive)
{
    std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " + reasonPhrase(resp.status) + "\r\n";
    if (!hasHeader(resp.headers, "OData-Version")) {
        out += "OData-Version: 4.0\r\n";
    }
    for (const auto& h : resp.headers) {
        // The handler's own framing headers are left out, as they could contradict the ones
        // written below.
        if (!equalsIgnoreCase(h.first, "Content-Length") && !equalsIgnoreCase(h.first, "Connection") &&
            !equalsIgnoreCase(h.first, "Transfer-Encoding")) {
            out += h.first + ": " + h.second + "\r\n";
        }
    }
    if (chunked) {
        out += "Transfer-Encoding: chunked\r\n";
    } else if (statusHasBody(resp.status)) {
        // A HEAD reply passes here too and so states the length that the body would have.
        out += "Content-Length: " +
               std::to_string(resp.bodyFile.empty() ? static_cast<uint64_t>(resp.body.size()) : resp.bodyFileSize) +
               "\r\n";
    }
    out += keepAlive ? "Connection: Keep-Alive\r\n\r\n" : "Connection: close\r\n\r\n";
    return out;
}

std::string HttpsServer::chunkedBody(const std::string& body, size_t chunkSize)
{
    // A chunk size of 0 sends the body as one chunk. With size 4, 10 bytes go as 4, 4 and 2. An
    // empty body yields only the closing chunk, since a chunk of size 0 is what ends a body.
    const size_t step = chunkSize == 0 ? std::max<size_t>(body.size(), 1) : chunkSize;
    std::string out;
    for (size_t pos = 0; pos < body.size(); pos += step) {
        const size_t n = std::min(step, body.size() - pos);
        char size[32];
        std::snprintf(size, sizeof(size), "%zx\r\n", n);
        out += size;
        out.append(body, pos, n);
        out += "\r\n";
    }
    return out + "0\r\n\r\n";
}

void HttpsServer::resetMidBody(Connection& conn, const std::string& head, const std::string& body, bool chunked)
{
    std::string out = head;
    if (chunked) {
        char size[32];
        std::snprintf(size, sizeof(size), "%zx\r\n", body.size());
        out += size;
    }
    // The head or the chunk size promises the whole body and half of it goes out: 50 bytes of 101.
    // The client can thus tell that the reply was cut.
    out += body.substr(0, body.size() / 2);
    conn.write(out);
    resetConnection(conn);
}

bool HttpsServer::writeFileBody(Connection& conn, const HttpResponse& resp, bool chunked, size_t chunkSize,
                                uint64_t limit)
{
    // The head has gone out by now, so a file that cannot be opened can no longer become an error
    // reply; false makes the caller close the connection.
    const int fd = ::open(resp.bodyFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // The file goes in pieces, so that a large one never sits in memory whole.
    std::vector<char> buffer(chunked && chunkSize != 0 ? std::min<size_t>(chunkSize, 1 << 20) : 256 * 1024);
    uint64_t sent = 0;
    bool ok = true;
    while (ok && sent < limit) {
        // Never reads past the limit, which lies below the file size when the reply is to be cut.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), limit - sent));
        const ssize_t n = ::read(fd, buffer.data(), want);
        if (n <= 0) {
            break;
        }
        std::string piece;
        if (chunked) {
            char size[32];
            // Each read becomes one chunk with the size actually read, so a short read still gives
            // a valid chunk.
            std::snprintf(size, sizeof(size), "%zx\r\n", static_cast<size_t>(n));
            piece = size;
        }
        piece.append(buffer.data(), static_cast<size_t>(n));
        if (chunked) {
            piece += "\r\n";
        }
        ok = conn.write(piece);
        sent += static_cast<uint64_t>(n);
    }
    ::close(fd);
    // The closing chunk is left out when the limit cuts the file short, so that the client sees an
    // unfinished body.
    if (ok && chunked && limit >= resp.bodyFileSize) {
        ok = conn.write("0\r\n\r\n");
    }
    return ok && sent == std::min(limit, resp.bodyFileSize);
}

void HttpsServer::resetConnection(Connection& conn)
{
    // Let what was sent reach the client before the reset, which would discard it.
    for (int i = 0; i < 100; ++i) {
        // SIOCOUTQ gives the bytes still in the send queue. At 5 ms a round the wait lasts about
        // half a second at most.
        int pending = 0;
        if (::ioctl(conn.fd(), SIOCOUTQ, &pending) != 0 || pending == 0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Lingering for zero seconds turns the later close into a reset. Nothing is reset here; that
    // happens when the connection's thread closes the socket.
    const linger hard{1, 0};
    ::setsockopt(conn.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
}

// Returns without closing fd, which the thread that called it does on every path.
void HttpsServer::serve(int fd)
{
    const auto timeout = [](int ms) {
        timeval tv{};
        // 1500 ms becomes 1 s and 500000 µs, since the microsecond part must stay below a million.
        tv.tv_sec = ms / 1000;
        tv.tv_usec = (ms % 1000) * 1000;
        return tv;
    };
    // Set before the handshake, so a client that connects and says nothing is dropped as well.
    // Without a positive value reads wait without limit.
    if (m_idleCloseMs > 0) {
        const timeval idle = timeout(scaledMs(m_idleCloseMs));
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof(idle));
    }
    const timeval send = timeout(scaledMs(kSendMs));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof(send));
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    SSL* ssl = SSL_new(m_ctx);
    if (ssl == nullptr) {
        return;
    }
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
        ERR_clear_error();
        SSL_free(ssl);
        return;
    }
    // Counts completed handshakes, not accepted sockets.
    ++m_accepted;
    std::string clientSubject;
    if (X509* peer = SSL_get1_peer_certificate(ssl)) {
        // OpenSSL also reports X509_V_OK when the client sent no certificate, so the result means
        // something only inside this branch.
        if (SSL_get_verify_result(ssl) == X509_V_OK) {
            char buf[512];
            X509_NAME_oneline(X509_get_subject_name(peer), buf, sizeof(buf));
            clientSubject = buf;
        }
        X509_free(peer);
    }
    Connection conn(ssl, fd);
    // Cleared where the close notice must not be sent at the end: after a refusal, which has sent
    // it already, and before a reset.
    bool orderly = true;
    while (!m_stopping) {
        HttpRequest req;
        req.clientCertSubject = clientSubject;
        int errorStatus = 0;
        if (!readRequest(conn, req, errorStatus)) {
            if (errorStatus != 0) {
                refuse(conn, errorStatus);
                orderly = false;
            }
            break;
        }
        Fault fault;
        // A refused path is empty, so the raw target is matched in its place.
        const bool faulted = m_faults.take(req.method, req.path.empty() ? req.target : req.path, fault);
        // The hold comes before the delay, so the delay counts from the release.
        if (faulted && fault.hold && !holdUntilReleased(fault.id)) {
            break;
        }
        if (faulted && fault.delayMs > 0 && !sleepUnlessStopping(scaledMs(fault.delayMs))) {
            break;
        }
        const bool dropReply = faulted && fault.action == Fault::Action::Close;
        // The handler never runs here, so the request changes nothing. The log gets status 0 for a
        // reply that was not sent.
        if (dropReply && !fault.processed) {
            m_log.record(req, 0, fault.id);
            break;
        }
        HttpResponse resp;
        answerRequest(faulted ? &fault : nullptr, req, resp, m_handler);
        // The handler has run, so its effects stay although the client sees only a closed
        // connection.
        if (dropReply) { // handled, and the reply never leaves
            m_log.record(req, 0, fault.id);
            break;
        }
        m_log.record(req, resp.status, faulted ? fault.id : 0);
        std::cerr << "ombrix-sim: " << req.method << " " << RequestLog::maskTarget(req.target) << " -> " << resp.status
                  << (faulted ? " (fault " + std::to_string(fault.id) + ")" : std::string()) << "\n";

        const std::string connection = headerValue(req.headers, "Connection");
        // HTTP/1.1 stays open unless the client says "close"; HTTP/1.0 closes unless it says
        // "keep-alive". A fault closes the connection unless it asks to keep it.
        const bool keepAlive =
            (!faulted || fault.keepAlive) &&
            (req.version == "HTTP/1.1" ? !hasToken(connection, "close") : hasToken(connection, "keep-alive"));
        const bool chunked = faulted && fault.chunked && statusHasBody(resp.status);
        const std::string head = formatHead(resp, chunked, keepAlive);
        const bool bodySent = req.method != "HEAD" && statusHasBody(resp.status);
        if (!resp.bodyFile.empty() && bodySent) {
            const bool reset = faulted && fault.action == Fault::Action::Reset;
            // A reset sends the first half of the file, 500 bytes of 1001. The file is not written
            // if the head could not be.
            const bool whole = conn.write(head) && writeFileBody(conn, resp, chunked, faulted ? fault.chunkSize : 0,
                                                                 reset ? resp.bodyFileSize / 2 : resp.bodyFileSize);
            if (reset) {
                resetConnection(conn);
                orderly = false;
            }
            // A partly sent body leaves the client out of step, so the connection cannot carry
            // another reply.
            if (reset || !whole || !keepAlive) {
                break;
            }
            continue;
        }
        const std::string body = bodySent ? resp.body : std::string();
        if (faulted && fault.action == Fault::Action::Reset) {
            resetMidBody(conn, head, body, chunked);
            orderly = false;
            break;
        }
        if (!conn.write(head + (chunked ? chunkedBody(body, fault.chunkSize) : body)) || !keepAlive) {
            break;
        }
    }
    if (orderly) {
        // The close notice tells the client that the stream ended on purpose and was not cut off.
        SSL_shutdown(ssl);
    }
    ERR_clear_error();
    // This does not close the socket, as SSL_set_fd leaves it with the caller.
    SSL_free(ssl);
}

} // namespace ombrix
