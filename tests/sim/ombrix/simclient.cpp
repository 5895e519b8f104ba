/*
 * Talks to the simulator in two ways and turns the answers into status, headers and body.
 * TlsClient opens one TLS connection and reads from it through fill, which feeds m_buf; readLine
 * and readBytes take from that buffer, and receive frames a reply with them. The connection has to
 * be made with connect before anything is sent or read. curl runs the real program and cuts its
 * output apart afterwards. Both share parseHead for the header block and parse for JSON bodies.
 */
#include "simclient.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <QProcess>
#include <QStringList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>

namespace simtest {

namespace {

// Header names match in any letter case, and the first match wins. A missing header and one with
// an empty value both give an empty string.
std::string headerIn(const std::vector<std::pair<std::string, std::string>>& headers, const std::string& name)
{
    for (const auto& h : headers) {
        if (h.first.size() == name.size() && ::strcasecmp(h.first.c_str(), name.c_str()) == 0) {
            return h.second;
        }
    }
    return std::string();
}

// Splits "Name: value" lines after a status line; answers the status.
int parseHead(const std::string& head, std::vector<std::pair<std::string, std::string>>& headers)
{
    size_t pos = head.find("\r\n");
    const std::string statusLine = head.substr(0, pos);
    const size_t sp = statusLine.find(' ');
    // For "HTTP/1.1 200 OK" the first space is at 8 and atoi reads 200 from there, stopping at the
    // next space. A line without a space gives 0.
    const int status = sp == std::string::npos ? 0 : std::atoi(statusLine.c_str() + sp + 1);
    // pos stands on the line break before the next header. The bound ends the loop when only a
    // final line break is left.
    while (pos != std::string::npos && pos + 2 < head.size()) {
        const size_t next = head.find("\r\n", pos + 2);
        const std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
        const size_t colon = line.find(':');
        // A line without a colon is dropped; otherwise leading spaces of the value go and the rest
        // is kept as sent.
        if (colon != std::string::npos) {
            size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ') {
                ++v;
            }
            headers.emplace_back(line.substr(0, colon), line.substr(v));
        }
        pos = next;
    }
    return status;
}

} // namespace

Json::Value parse(const std::string& text)
{
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    Json::Value v;
    std::string err;
    if (!r->parse(text.data(), text.data() + text.size(), &v, &err)) {
        // Text that does not parse gives a null value, and the error text is dropped.
        return Json::Value();
    }
    return v;
}

std::string Reply::header(const std::string& name) const
{
    return headerIn(headers, name);
}

Json::Value Reply::json() const
{
    return parse(body);
}

std::string CurlResult::header(const std::string& name) const
{
    return headerIn(headers, name);
}

Json::Value CurlResult::json() const
{
    return parse(body);
}

// Only prepares the context; no socket exists until connect. No default certificate store is
// loaded, so the server's chain has to end at a certificate from caFile.
TlsClient::TlsClient(int port, const std::string& caFile, int minVersion, int maxVersion) : m_port(port)
{
    m_ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_load_verify_locations(m_ctx, caFile.c_str(), nullptr);
    if (minVersion != 0) {
        SSL_CTX_set_min_proto_version(m_ctx, minVersion);
    }
    if (maxVersion != 0) {
        SSL_CTX_set_max_proto_version(m_ctx, maxVersion);
    }
    // TLS 1.1 and older need the lowest security level to be offered at all.
    if (maxVersion != 0 && maxVersion < TLS1_2_VERSION) {
        SSL_CTX_set_security_level(m_ctx, 0);
        SSL_CTX_set_cipher_list(m_ctx, "ALL:@SECLEVEL=0");
    }
}

TlsClient::~TlsClient()
{
    if (m_ssl != nullptr) {
        SSL_free(m_ssl);
    }
    // SSL_set_fd does not hand the socket over, so SSL_free leaves it open and it is closed here.
    // This also covers a connect that failed halfway.
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    SSL_CTX_free(m_ctx);
}

// Call it once per object, as it sets m_fd and m_ssl anew. After a failure both stay with the
// object until the destructor releases them.
bool TlsClient::connect(std::string* error)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(m_port));
    ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        if (error != nullptr) {
            *error = "tcp connect failed";
        }
        return false;
    }
    m_ssl = SSL_new(m_ctx);
    SSL_set_fd(m_ssl, m_fd);
    // Has to come before the handshake, which then also fails when the certificate does not list
    // this IP address.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), "127.0.0.1");
    if (SSL_connect(m_ssl) != 1) {
        if (error != nullptr) {
            char buf[256] = {0};
            ERR_error_string_n(ERR_get_error(), buf, sizeof(buf));
            *error = buf;
        }
        // OpenSSL's error queue outlives the call, so leftovers are cleared before they can be
        // taken for the cause of a later failure.
        ERR_clear_error();
        return false;
    }
    return true;
}

std::string TlsClient::protocol() const
{
    return m_ssl != nullptr ? SSL_get_version(m_ssl) : std::string();
}

bool TlsClient::send(const std::string& bytes)
{
    return SSL_write(m_ssl, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
}

// Adds one read's worth of bytes to both m_buf, which the readers consume, and m_raw, which keeps
// them for the reply. False means the time ran out, the peer closed or the read failed.
bool TlsClient::fill(int timeoutMs)
{
    // Bytes OpenSSL has already decrypted no longer show on the socket, so poll would wait for
    // nothing while they lie ready.
    if (SSL_pending(m_ssl) == 0) {
        pollfd pfd{m_fd, POLLIN, 0};
        if (::poll(&pfd, 1, timeoutMs) <= 0) {
            return false;
        }
    }
    char buf[16384];
    const int n = SSL_read(m_ssl, buf, sizeof(buf));
    if (n <= 0) {
        ERR_clear_error();
        return false;
    }
    m_buf.append(buf, static_cast<size_t>(n));
    m_raw.append(buf, static_cast<size_t>(n));
    return true;
}

// The line comes without its line break. On failure the partial line stays in m_buf. The time
// limit starts afresh with each fill, so a slow sender can take longer in total.
bool TlsClient::readLine(std::string& line, int timeoutMs)
{
    size_t nl;
    while ((nl = m_buf.find("\r\n")) == std::string::npos) {
        if (!fill(timeoutMs)) {
            return false;
        }
    }
    line = m_buf.substr(0, nl);
    m_buf.erase(0, nl + 2);
    return true;
}

bool TlsClient::readBytes(size_t n, std::string& out, int timeoutMs)
{
    while (m_buf.size() < n) {
        if (!fill(timeoutMs)) {
            // Hands over what did arrive, so a test can look at a body that was cut short.
            out.append(m_buf);
            m_buf.clear();
            return false;
        }
    }
    out.append(m_buf, 0, n);
    m_buf.erase(0, n);
    return true;
}

Reply TlsClient::receive(int timeoutMs)
{
    Reply r;
    // Bytes read along with the previous reply already belong to this one, so the raw text starts
    // with them.
    m_raw = m_buf;
    std::string line;
    std::string head;
    if (!readLine(line, timeoutMs)) {
        r.raw = m_raw;
        return r;
    }
    head = line;
    r.gotStatus = line.compare(0, 5, "HTTP/") == 0;
    // An empty line ends the head; so does a failed read, and then the headers so far are still
    // parsed.
    while (readLine(line, timeoutMs) && !line.empty()) {
        head += "\r\n" + line;
    }
    r.status = parseHead(head, r.headers);
    const std::string te = r.header("Transfer-Encoding");
    if (te == "chunked") {
        for (;;) {
            if (!readLine(line, timeoutMs)) {
                break;
            }
            // The size is hexadecimal: "1a" means 26 bytes. Reading stops at the first other
            // character, such as the semicolon before a chunk extension.
            const size_t size = std::strtoul(line.c_str(), nullptr, 16);
            if (size == 0) {
                // The zero chunk alone is not the end; the body counts as complete once the line
                // after it has arrived too.
                r.complete = readLine(line, timeoutMs);
                break;
            }
            // The line break that follows the chunk's data is read away here, or it would be taken
            // for the next size.
            if (!readBytes(size, r.body, timeoutMs) || !readLine(line, timeoutMs)) {
                break;
            }
        }
    } else if (!r.header("Content-Length").empty()) {
        r.complete = readBytes(std::strtoul(r.header("Content-Length").c_str(), nullptr, 10), r.body, timeoutMs);
    } else {
        // With neither header no body is read, and the status line alone decides.
        r.complete = r.gotStatus;
    }
    r.raw = m_raw;
    return r;
}

// Each extra header is given without its line break. An empty body sends neither Content-Type nor
// Content-Length; "{}" sends a length of 2.
Reply TlsClient::request(const std::string& method, const std::string& target, const std::string& body,
                         const std::vector<std::string>& headers)
{
    std::string out = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& h : headers) {
        out += h + "\r\n";
    }
    if (!body.empty()) {
        out += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    }
    out += "\r\n" + body;
    if (!send(out)) {
        // A default Reply has gotStatus false, the same as when no answer came.
        return Reply();
    }
    return receive();
}

// Unread bytes in m_buf count as not closed. A close also makes the socket readable, so only the
// read tells it from data. Use it last, because a byte it reads is not put into m_buf.
bool TlsClient::closedByPeer(int timeoutMs)
{
    if (!m_buf.empty()) {
        return false;
    }
    pollfd pfd{m_fd, POLLIN, 0};
    if (SSL_pending(m_ssl) == 0 && ::poll(&pfd, 1, timeoutMs) <= 0) {
        return false;
    }
    char c;
    const int n = SSL_read(m_ssl, &c, 1);
    ERR_clear_error();
    return n <= 0;
}

CurlResult curl(const std::string& caFile, const std::string& url, const std::vector<std::string>& args)
{
    QStringList a;
    a << "-s"
      << "-S"
      << "-i"
      << "--http1.1"
      << "--max-time"
      << "20"
      << "--cacert" << QString::fromStdString(caFile);
    for (const auto& x : args) {
        a << QString::fromStdString(x);
    }
    a << QString::fromStdString(url);
    QProcess p;
    p.start("curl", a);
    CurlResult r;
    // Curl's own limit of 20 seconds ends a slow request first and leaves an exit code. The longer
    // wait here is for a curl that hangs; the result then keeps its exit code of -1.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    std::string out = p.readAllStandardOutput().toStdString();
    // Skip interim replies (100 Continue) to the final one.
    for (;;) {
        const size_t end = out.find("\r\n\r\n");
        if (end == std::string::npos) {
            break;
        }
        // With "100 Continue" followed by "201 Created", the first round stores 100 and goes on,
        // and the second replaces status and headers with those of the 201. What is left of the
        // output is the body.
        r.headers.clear();
        r.status = parseHead(out.substr(0, end), r.headers);
        out.erase(0, end + 4);
        if (r.status >= 200) {
            break;
        }
    }
    r.body = out;
    return r;
}

std::time_t parseUtc(const std::string& text)
{
    std::tm parts{};
    if (strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S+00:00", &parts) == nullptr) {
        return 0;
    }
    // timegm reads the fields as UTC where mktime would apply the local time zone:
    // "1970-01-02T00:00:00+00:00" gives 86400 on any host.
    return timegm(&parts);
}

} // namespace simtest
