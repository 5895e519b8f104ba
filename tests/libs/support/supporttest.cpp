/*
 * Starts helper programs and servers for tests and gives them small conversion functions. Commands
 * go through run, which wraps QProcess with time limits; runOk turns a failure into an exception,
 * and the certificate methods build openssl command lines for it. The resulting file paths are
 * handed to the TLS servers, whose constructors return only once a port is known to be listening
 * and whose destructors end the child process. The scripted server works without a child process:
 * one thread accepts connections in turn and plays replies until the destructor sets a stop flag.
 * The memory search stands apart and reads the process's own mappings through /proc.
 */
#include "supporttest.h"

#include "nuvtest.h"

#include <QProcess>
#include <QStringList>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace supporttest {

namespace {

// Callers pass from = 1 to leave out the program name; a from at or past the end gives an empty
// list.
QStringList toArgs(const std::vector<std::string>& args, size_t from)
{
    QStringList list;
    for (size_t i = from; i < args.size(); ++i) {
        list << QString::fromStdString(args[i]);
    }
    return list;
}

// For error messages only: arguments are not quoted, so one that contains spaces cannot be told
// from two.
std::string joined(const std::vector<std::string>& args)
{
    std::string s;
    for (const auto& a : args) {
        s += (s.empty() ? "" : " ") + a;
    }
    return s;
}

bool canConnect(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A refused connection is the normal answer while a server is still starting, so failure is
    // reported as false and the caller polls again.
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    ::close(fd);
    return ok;
}

// openssl req wants a distinguished_name section even though each caller passes -subj, which takes
// the place of the CN given here. With prompt = no it does not ask for input on stdin. The v3_ca
// section takes effect only where a command names it with -extensions, as makeCA does.
const char kOpensslConfig[] = "[req]\n"
                              "distinguished_name = dn\n"
                              "prompt = no\n"
                              "[dn]\n"
                              "CN = unused\n"
                              "[v3_ca]\n"
                              "basicConstraints = critical,CA:TRUE\n"
                              "keyUsage = critical,keyCertSign,cRLSign\n"
                              "subjectKeyIdentifier = hash\n";

} // namespace

std::string text(const zqsrv::String& s)
{
    // Built from pointer and length, so NUL bytes inside the string survive and can be compared.
    return std::string(s.Text(), s.Length());
}

zqsrv::HttpRequest request(const char* method, const char* uri)
{
    zqsrv::HttpRequest r;
    r.method = method;
    r.uri = uri;
    return r;
}

int exchange(zqsrv::HttpClient& client, const std::string& url, zqsrv::HttpRequest& request,
             zqsrv::HttpResponse& response)
{
    zqsrv::URL target;
    if (!target.Parse(url.c_str())) {
        return -100;
    }
    // Each step runs only if the one before it returned 0, so response is filled in only after a
    // successful connect and send.
    int rc = client.Connect(target);
    if (rc == 0) {
        rc = client.SendRequest(request);
    }
    if (rc == 0) {
        rc = client.ReceiveResponse(response);
    }
    return rc;
}

// Failure is reported in the result, not thrown: exitCode stays -1 and err says why when the
// program cannot start or runs out of time. An empty args does throw, from args.at(0).
RunResult run(const std::vector<std::string>& args, const std::string& input, const std::vector<std::string>& env)
{
    RunResult r;
    QProcess p;
    if (!env.empty()) {
        // setEnvironment replaces the whole environment, so the inherited entries are taken first;
        // without them the child would lose PATH and the like.
        QStringList environment = QProcess::systemEnvironment();
        for (const auto& e : env) {
            environment << QString::fromStdString(e);
        }
        p.setEnvironment(environment);
    }
    // The arguments go to the program as a list with no shell between, so spaces and quotes in
    // them need no escaping.
    p.start(QString::fromStdString(args.at(0)), toArgs(args, 1));
    if (!p.waitForStarted(30000)) {
        r.err = "cannot start " + args.at(0);
        return r;
    }
    if (!input.empty()) {
        p.write(input.data(), static_cast<qint64>(input.size()));
    }
    // Closes stdin once the queued input is written. A program that reads to end of file would
    // otherwise wait until the time limit below.
    p.closeWriteChannel();
    // waitForFinished also moves the input out and the output in while it waits, so a child with
    // much output does not block on a full pipe.
    if (!p.waitForFinished(120000)) {
        p.kill();
        // Waits for the killed child to be gone before p is destroyed. Output collected up to then
        // is dropped, and err holds the timeout message instead.
        p.waitForFinished();
        r.err = "timed out: " + joined(args);
        return r;
    }
    const QByteArray out = p.readAllStandardOutput();
    const QByteArray err = p.readAllStandardError();
    r.out.assign(out.constData(), static_cast<size_t>(out.size()));
    r.err.assign(err.constData(), static_cast<size_t>(err.size()));
    // exitCode() means nothing after a crash, so a program ended by a signal is given -1, the same
    // value as one that never started.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

std::string runOk(const std::vector<std::string>& args, const std::string& input)
{
    const RunResult r = run(args, input);
    // The -1 of a failed start, a timeout or a crash also lands here, so callers can rely on the
    // output of a completed run.
    if (r.exitCode != 0) {
        throw std::runtime_error(joined(args) + " failed: " + r.err);
    }
    return r.out;
}

std::string toHex(const void* data, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    // Unsigned bytes keep both indexes within 0 to 15: 0xe9 gives 14 and 9, hence "e9". With a
    // signed char the shift could yield a negative index.
    const unsigned char* p = static_cast<const unsigned char*>(data);
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string toHex(const std::string& bytes)
{
    return toHex(bytes.data(), bytes.size());
}

std::string fromHex(const std::string& hex)
{
    std::string out;
    // Works on whole pairs, so the last digit of an odd-length text is ignored: "4a6" gives the
    // single byte 0x4a. A pair such as "zz" makes std::stoi throw std::invalid_argument.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

std::string dgstHex(const std::string& output)
{
    // Searching from the end keeps a "= " inside a file name from being taken for the separator.
    // "SHA2-256(f)= ab12\n" gives "ab12"; output without a separator is used whole, apart from the
    // trimmed end.
    const size_t eq = output.rfind("= ");
    std::string hex = eq == std::string::npos ? output : output.substr(eq + 2);
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r' || hex.back() == ' ')) {
        hex.pop_back();
    }
    return hex;
}

Pki::Pki(const std::string& dir) : m_dir(dir)
{
    // The private keys written here are unencrypted, so the directory is created for the owner
    // alone.
    nuvtest::makeDirs(dir, 0700);
    nuvtest::writeFile(dir + "/openssl.cnf", kOpensslConfig);
}

// The counter gives each call a new file, starting with pw1, so an earlier password file is never
// overwritten by this object. makeLeaf draws its certificate serials from the same counter.
std::string Pki::passwordFile(const std::string& password)
{
    const std::string file = m_dir + "/pw" + std::to_string(m_serial++);
    // openssl's file: source reads the password from the first line, so the newline ends it and is
    // not part of it.
    nuvtest::writeFile(file, password + "\n", 0600);
    return file;
}

std::vector<std::string> Pki::newKeyArgs(const std::string& keyType)
{
    // rfind with position 0 is a prefix test. "ec:P-384" becomes -newkey ec with
    // ec_paramgen_curve:P-384, while "rsa:2048" is already in the form -newkey takes and passes
    // through unchanged.
    if (keyType.rfind("ec:", 0) == 0) {
        return {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:" + keyType.substr(3)};
    }
    return {"-newkey", keyType};
}

// The file names come from name, so a second certificate of the same name in this directory
// replaces the first one and its key.
CertFiles Pki::makeCA(const std::string& name, const std::string& keyType)
{
    CertFiles f{m_dir + "/" + name + ".pem", m_dir + "/" + name + ".key"};
    std::vector<std::string> args{
        "openssl", "req",  "-x509", "-config", m_dir + "/openssl.cnf", "-extensions", "v3_ca", "-nodes", "-keyout",
        f.key,     "-out", f.cert,  "-subj",   "/CN=" + name,          "-days",       "30"};
    const auto key = newKeyArgs(keyType);
    // Position 3 lies just behind "openssl req -x509", between two options. Changing the first
    // three arguments means changing this offset too, or the key options would split an option
    // from its value.
    args.insert(args.begin() + 3, key.begin(), key.end());
    runOk(args);
    return f;
}

// Unlike makeCA, this takes the whole subject in openssl's "/CN=..." form and does not ask for the
// v3_ca extensions.
CertFiles Pki::makeSelfSigned(const std::string& name, const std::string& subject, const std::string& keyType)
{
    CertFiles f{m_dir + "/" + name + ".pem", m_dir + "/" + name + ".key"};
    std::vector<std::string> args{"openssl", "req",     "-x509", "-config", m_dir + "/openssl.cnf",
                                  "-nodes",  "-keyout", f.key,   "-out",    f.cert,
                                  "-subj",   subject,   "-days", "30"};
    const auto key = newKeyArgs(keyType);
    args.insert(args.begin() + 3, key.begin(), key.end());
    runOk(args);
    return f;
}

// Works in two steps: openssl req makes the key and a signing request, then openssl x509 signs
// that request with the CA's key. The file names come from name, the subject from o.commonName, so
// leaves with the same common name can exist side by side.
CertFiles Pki::makeLeaf(const CertFiles& ca, const std::string& name, const LeafOptions& o)
{
    CertFiles f{m_dir + "/" + name + ".pem", m_dir + "/" + name + ".key"};
    const std::string csr = m_dir + "/" + name + ".csr";
    std::vector<std::string> req{"openssl", "req",  "-new", "-config", m_dir + "/openssl.cnf", "-nodes", "-keyout",
                                 f.key,     "-out", csr,    "-subj",   "/CN=" + o.commonName};
    const auto key = newKeyArgs(o.keyType);
    req.insert(req.begin() + 3, key.begin(), key.end());
    runOk(req);
    // The extensions are supplied at signing time through a file and are not part of the request.
    // authorityKeyIdentifier = keyid refers to the issuer's subject key identifier, which makeCA
    // puts in through v3_ca.
    std::string ext = "[v3_leaf]\nbasicConstraints = CA:FALSE\nextendedKeyUsage = serverAuth,clientAuth\n"
                      "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n";
    if (!o.altNames.empty()) {
        ext += "subjectAltName = ";
        for (size_t i = 0; i < o.altNames.size(); ++i) {
            ext += (i > 0 ? "," : "") + o.altNames[i];
        }
        ext += "\n";
    }
    const std::string extFile = m_dir + "/" + name + ".ext";
    nuvtest::writeFile(extFile, ext);
    // The counter keeps serial numbers distinct among the leaves of one Pki: the first is 1001, or
    // 1002 if a password file was made before it.
    runOk({"openssl", "x509", "-req", "-in", csr, "-CA", ca.cert, "-CAkey", ca.key, "-set_serial",
           std::to_string(1000 + m_serial++), "-days", std::to_string(o.days), "-out", f.cert, "-extfile", extFile,
           "-extensions", "v3_leaf"});
    return f;
}

std::string Pki::toDer(const std::string& certPem)
{
    const std::string out = certPem + ".der";
    runOk({"openssl", "x509", "-in", certPem, "-outform", "DER", "-out", out});
    return out;
}

std::string Pki::toPkcs8(const std::string& keyPem, const std::string& password, bool der)
{
    // The suffixes keep the four combinations of encryption and format apart, for example
    // ca.key.enc.p8.pem and ca.key.plain.p8.der. The password is not part of the name, so a second
    // one for the same key and format overwrites the file.
    const std::string out = keyPem + (password.empty() ? ".plain" : ".enc") + (der ? ".p8.der" : ".p8.pem");
    std::vector<std::string> args{"openssl",           "pkcs8", "-topk8", "-in", keyPem, "-outform",
                                  der ? "DER" : "PEM", "-out",  out};
    if (password.empty()) {
        args.push_back("-nocrypt");
    } else {
        args.push_back("-passout");
        args.push_back("file:" + passwordFile(password));
    }
    runOk(args);
    return out;
}

std::string Pki::toPfx(const CertFiles& files, const std::string& password)
{
    const std::string out = files.cert + ".pfx";
    // Only the certificate and its own key are packed; the issuing CA is not added. A later call
    // for the same certificate overwrites the file, whatever its password.
    runOk({"openssl", "pkcs12", "-export", "-in", files.cert, "-inkey", files.key, "-out", out, "-passout",
           "file:" + passwordFile(password)});
    return out;
}

OpensslServer::OpensslServer(const CertFiles& files, const std::vector<std::string>& extraArgs)
    : m_process(new QProcess)
{
    QStringList args{"s_server",
                     "-accept",
                     "127.0.0.1:0",
                     "-cert",
                     QString::fromStdString(files.cert),
                     "-key",
                     QString::fromStdString(files.key)};
    for (const auto& a : extraArgs) {
        args << QString::fromStdString(a);
    }
    // The port is parsed from stdout alone; stderr stays separate for the message of the
    // exception.
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->start("openssl", args);
    if (!m_process->waitForStarted(30000)) {
        throw std::runtime_error("cannot start openssl s_server");
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string seen;
    while (std::chrono::steady_clock::now() < deadline) {
        m_process->waitForReadyRead(200);
        const QByteArray chunk = m_process->readAllStandardOutput();
        seen.append(chunk.constData(), static_cast<size_t>(chunk.size()));
        const size_t at = seen.find("ACCEPT 127.0.0.1:");
        // Output may arrive in pieces, so the port is used only once its line is complete;
        // otherwise "401" could be read from a line that ends up as 40123.
        const size_t end = at == std::string::npos ? at : seen.find('\n', at);
        if (end != std::string::npos) {
            m_port = std::stoi(seen.substr(at + 17, end - at - 17));
            return;
        }
        // Tested after the output was read, so what the server printed before it exited is still
        // in the message.
        if (m_process->state() == QProcess::NotRunning) {
            break;
        }
    }
    throw std::runtime_error("openssl s_server did not start: " + seen +
                             m_process->readAllStandardError().toStdString());
}

OpensslServer::~OpensslServer()
{
    m_process->kill();
    // Waits for the process to end before the QProcess object goes away.
    m_process->waitForFinished(10000);
}

// Returns once a connection to the port succeeds, so a test can send its first request at once.
// The port is free only at the time freePort looks, hence up to five attempts with a new port and
// a rewritten configuration.
NginxServer::NginxServer(const std::string& dir, const CertFiles& files) : m_process(new QProcess), m_dir(dir)
{
    for (const char* sub : {"/www", "/tmp", "/logs"}) {
        nuvtest::makeDirs(dir + sub);
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = freePort();
        const std::string p = std::to_string(m_port);
        // With daemon off and master_process off, nginx stays the direct child of QProcess, so its
        // state can be watched and it can be ended with a signal. The temporary paths, pid file
        // and logs all lie under dir. Several locations echo server-side values back, such as the
        // connection number with its request count in /conn, so a client can tell whether a
        // connection was reused.
        const std::string conf =
            "load_module /usr/lib/nginx/modules/ngx_http_echo_module.so;\n"
            "daemon off;\nmaster_process off;\nworker_processes 1;\n"
            "pid " +
            dir + "/nginx.pid;\nerror_log " + dir +
            "/logs/error.log warn;\n"
            "events { worker_connections 64; }\n"
            "http {\n"
            "  access_log off;\n"
            "  client_body_temp_path " +
            dir + "/tmp/body;\n  proxy_temp_path " + dir +
            "/tmp/proxy;\n"
            "  fastcgi_temp_path " +
            dir + "/tmp/fastcgi;\n  uwsgi_temp_path " + dir +
            "/tmp/uwsgi;\n"
            "  scgi_temp_path " +
            dir +
            "/tmp/scgi;\n"
            "  default_type application/octet-stream;\n  sendfile on;\n"
            "  keepalive_timeout 30s;\n  keepalive_requests 10000;\n"
            "  server {\n"
            "    listen 127.0.0.1:" +
            p +
            " ssl;\n    server_name localhost;\n"
            "    ssl_certificate " +
            files.cert + ";\n    ssl_certificate_key " + files.key +
            ";\n"
            "    ssl_protocols TLSv1.2 TLSv1.3;\n"
            "    root " +
            dir +
            "/www;\n"
            "    location /chunked { echo \"hello\"; echo \"world\"; }\n"
            "    location /conn { echo \"$connection $connection_requests\"; }\n"
            "    location /session { echo \"$ssl_session_reused\"; }\n"
            "    location /headers { echo \"host=$http_host\"; echo \"agent=$http_user_agent\";"
            " echo \"encoding=$http_accept_encoding\"; echo \"accept=$http_accept\";"
            " echo \"auth=$http_authorization\"; echo \"token=$http_x_auth_token\";"
            " echo \"custom=$http_x_custom\"; }\n"
            "    location /body { echo_read_request_body; echo \"$request_method $content_length $content_type\";"
            " echo_request_body; }\n"
            "    location /json { default_type application/json; return 200 '{\"ok\":true}'; }\n"
            "    location /close { keepalive_timeout 0; echo \"$connection\"; }\n"
            "    location /missing { return 404; }\n"
            "  }\n"
            "}\n";
        nuvtest::writeFile(dir + "/nginx.conf", conf);
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->start("nginx", {"-p", QString::fromStdString(dir), "-c", QString::fromStdString(dir + "/nginx.conf"),
                                   "-e", QString::fromStdString(dir + "/logs/error.log")});
        if (!m_process->waitForStarted(30000)) {
            throw std::runtime_error("cannot start nginx");
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Leaves early when nginx exits by itself, for example because the port is taken, instead
        // of waiting out the 20 seconds.
        while (std::chrono::steady_clock::now() < deadline && m_process->state() == QProcess::Running) {
            if (canConnect(m_port)) {
                return;
            }
            // Serves as the pause between attempts and lets QProcess notice an exit; with no event
            // loop running, state() would not change by itself.
            m_process->waitForFinished(50);
        }
        const std::string log = nuvtest::readFile(dir + "/logs/error.log");
        m_process->kill();
        m_process->waitForFinished(10000);
        // Only a port conflict is worth another attempt. Anything else, such as a configuration
        // error, would come back each time and is reported with the log.
        if (log.find("Address already in use") == std::string::npos) {
            throw std::runtime_error("nginx did not start: " + log + m_process->readAll().toStdString());
        }
    }
    throw std::runtime_error("nginx found no free port");
}

NginxServer::~NginxServer()
{
    // Asks nginx to end first and kills it only if it is still running after ten seconds.
    m_process->terminate();
    if (!m_process->waitForFinished(10000)) {
        m_process->kill();
        m_process->waitForFinished(10000);
    }
}

int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    // sin_port is 0 from the initialisation, so bind picks an unused port and getsockname tells
    // which. The socket is closed before returning, so another process can take the port before
    // the caller binds it.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(a.sin_port);
}

// Walks the mappings listed in /proc/self/maps and reads each through /proc/self/mem, where an
// unreadable page gives a failed read instead of a crash. An empty pattern counts as not found.
bool memoryHolds(const std::vector<uint8_t>& masked, uint8_t mask)
{
    if (masked.empty()) {
        return false;
    }
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    std::ifstream maps("/proc/self/maps");
    if (mem < 0 || !maps) {
        throw std::runtime_error("cannot read this process's memory");
    }
    std::vector<uint8_t> chunk(1 << 20);
    std::string line;
    bool found = false;
    while (!found && std::getline(maps, line)) {
        unsigned long begin = 0;
        unsigned long end = 0;
        char perms[5] = {};
        // Only mappings that are both readable and writable are searched; lines that do not parse
        // are skipped.
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &begin, &end, perms) != 3 || perms[0] != 'r' || perms[1] != 'w' ||
            line.find("[vvar]") != std::string::npos) {
            continue;
        }
        // The sanitizers' shadow (from 256 MiB to terabytes) holds no data.
        if (end - begin > (128ul << 20)) {
            // A mapping of exactly 128 MiB is still searched; a match in a larger one goes
            // unreported.
            continue;
        }
        // Consecutive windows overlap by the length of the pattern, so a match across a boundary
        // is whole in the next one. With 32 bytes the step is 1048576 - 32 = 1048544.
        for (unsigned long at = begin; !found && at < end; at += chunk.size() - masked.size()) {
            const size_t want = std::min<unsigned long>(chunk.size(), end - at);
            const ssize_t n = ::pread(mem, chunk.data(), want, static_cast<off_t>(at));
            // Covers a failed read (-1) as well as one too short to hold the pattern; the rest of
            // this mapping is then skipped.
            if (n < static_cast<ssize_t>(masked.size())) {
                break;
            }
            // Compared through the mask: a plain needle would be found in itself.
            const uint8_t first = static_cast<uint8_t>(masked[0] ^ mask);
            const uint8_t* p = chunk.data();
            // The last place where the whole pattern fits: with 100 bytes read and a pattern of 32
            // this is offset 68, so p[j] stays within the bytes read.
            const uint8_t* last = chunk.data() + n - masked.size();
            while (!found && p <= last &&
                   (p = static_cast<const uint8_t*>(std::memchr(p, first, static_cast<size_t>(last - p) + 1)))) {
                // memchr has already matched the first byte, so the comparison starts with the
                // second. Each byte is masked on its own, and the plain pattern is never put
                // together.
                size_t j = 1;
                while (j < masked.size() && static_cast<uint8_t>(p[j] ^ mask) == masked[j]) {
                    ++j;
                }
                found = j == masked.size();
                ++p;
            }
            if (want < chunk.size()) {
                break;
            }
        }
    }
    // After a match the buffer holds a plain copy of the bytes. Cleared here, it cannot be found
    // by a later call once the block is freed.
    std::fill(chunk.begin(), chunk.end(), 0);
    ::close(mem);
    return found;
}

ScriptedServer::ScriptedServer(std::vector<Reply> replies, bool readRequest)
    : m_replies(std::move(replies)), m_readRequest(readRequest)
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    // Listening starts before the thread does, so a client can connect as soon as the constructor
    // returns; the connection waits in the queue until it is accepted.
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(m_listen, 16) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        throw std::runtime_error("scripted server cannot listen");
    }
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this]() { serve(); });
}

ScriptedServer::~ScriptedServer()
{
    // Waits in serve and serveConnection use poll with 20 ms, so the thread sees the flag soon.
    // The listening socket is closed only after the join, while no one polls it any more.
    m_stop = true;
    m_thread.join();
    ::close(m_listen);
}

std::string ScriptedServer::lastRequest() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastRequest;
}

// Handles one connection at a time: while a reply is held or trickled, further clients wait in the
// listen queue and are not yet counted.
void ScriptedServer::serve()
{
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) {
            continue;
        }
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        ++m_connections;
        // On false the descriptor is already closed. Closing it again could hit another one that
        // has been given the same number in the meantime.
        if (!serveConnection(fd)) {
            continue;
        }
        ::close(fd);
    }
}

// False when the connection was already closed (reset).
bool ScriptedServer::serveConnection(int fd)
{
    for (;;) {
        if (m_readRequest) {
            std::string request;
            // Reads up to the blank line that ends the headers. Body bytes that came with the same
            // recv are kept in lastRequest; later ones stay in the socket and, after KeepOpen,
            // count as the start of the next request.
            while (request.find("\r\n\r\n") == std::string::npos && !m_stop) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) {
                    continue;
                }
                char buf[4096];
                const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
                if (n <= 0) {
                    return true;
                }
                request.append(buf, static_cast<size_t>(n));
            }
            if (m_stop) {
                return true;
            }
            // The lock covers only the copy that lastRequest() reads from the test's thread and is
            // released before the reply is sent.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lastRequest = request;
        }
        // m_next runs on across connections and is touched by the server thread alone. With two
        // replies the indexes are 0, 1, 1 and so on; the script must hold at least one reply.
        const Reply reply = m_replies[std::min(m_next, m_replies.size() - 1)];
        ++m_next;
        if (reply.trickleMs > 0) {
            for (size_t i = 0; i < reply.bytes.size(); ++i) {
                // MSG_NOSIGNAL turns a send to a client that has gone away into an error return;
                // otherwise SIGPIPE would end the test program.
                if (m_stop || ::send(fd, reply.bytes.data() + i, 1, MSG_NOSIGNAL) != 1) {
                    return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(reply.trickleMs));
            }
        } else if (!reply.bytes.empty() && ::send(fd, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL) !=
                                               static_cast<ssize_t>(reply.bytes.size())) {
            return true;
        }
        switch (reply.after) {
        case After::Close:
            return true;
        case After::ResetSoon:
            // A reset can discard data the client has not read yet, so the pause gives the reply
            // time to arrive.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            [[fallthrough]];
        case After::Reset: {
            // Lingering switched on with a time of 0 makes close send a reset instead of the
            // normal end of the connection.
            linger l{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
            ::close(fd);
            return false;
        }
        case After::Hold:
            // Says nothing more but keeps the connection open, dropping whatever the client sends,
            // until the client closes it or the server is stopped.
            while (!m_stop) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 20) > 0) {
                    char buf[4096];
                    if (::recv(fd, buf, sizeof(buf), 0) <= 0) {
                        return true;
                    }
                }
            }
            return true;
        case After::KeepOpen:
            // Leaves the switch, not the loop: the next round serves another request on this
            // connection. Without readRequest the next reply follows at once.
            break;
        }
    }
}

} // namespace supporttest
