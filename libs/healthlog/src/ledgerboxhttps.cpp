// The HTTPS road of the health log: the signed post to "/phlwrite", and the key behind
// its signature.
#include "healthlog/ledgerbox.h"

#include "ledgerboxrequest.h"

#include "crootpath.h"
#include "detect/hostcommand.h"
#include "nuvbuildsecrets.h"
#include "vnic/vnic.h"
#include "zqcrypto.h"
#include "zqdebuglog.h"
#include "zqhttp.h"
#include "zqmemory.h"
#include "zqrc.h"
#include "zqurl.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

namespace {

const char kPhlPath[] = "/phlwrite";
const char kEsxcli[] = "/bin/esxcli";
constexpr int64_t kEsxcliTimeLimitMs = 30000;
constexpr size_t kMaxOutput = 1u << 20;
constexpr size_t kLinePiece = 255;
constexpr size_t kKeyBytes = 48;

// "application/octet-stream", before any ";", in any case.
bool octetStream(const zqsrv::HttpResponse& response)
{
    return zqsrv::GetContentType(response).CompareNoCase("application/octet-stream") == 0;
}

// A client and the target it was given (empty while it has none).
struct Connection
{
    std::unique_ptr<zqsrv::HttpClient> http;
    std::string address;
    int port = 0;
};

// The process's one client for its posts. The controller keeps the connection of a
// reply open, and a new TLS connection costs many times what the post on it does. Made
// at the first post; a failed post drops it, so the next one starts on a new connection.
// A post's waits on the controller keep to a stop's grace only on its own socket, so
// nobody waits for this lock: a stalled exchange holds up neither another post nor a stop.
struct PostClient
{
    std::mutex mutex; // held by the one post on the kept connection
    Connection kept;
    uint64_t drops = 0; // the state's drop count when the kept connection was made
};

// Never destroyed: a post from a thread that outlives main's objects finds it still there.
PostClient& postClient()
{
    static PostClient* client = new PostClient;
    return *client;
}

int useToken(zqsrv::HttpClient& http, const zqsrv::String& sessionToken)
{
    zqsrv::Credentials token;
    zqsrv::ZeroCredentials(&token);
    token.type = zqsrv::CREDENTIAL_SESSION_TOKEN;
    if (sessionToken.Length() > zqsrv::kMaxSessionTokenLength) {
        zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, "HttpClient::UseCredentials failed: %s\n",
                          GetErrorString(ZQSRV_RC_InvalidParameter));
        return ZQSRV_RC_InvalidParameter;
    }
    std::memcpy(token.token, sessionToken.Text(), sessionToken.Length());
    token.tokenLength = sessionToken.Length();
    const int rc = http.UseCredentials(&token);
    zqsrv::SecureZero(&token, sizeof(token));
    if (rc != 0) {
        zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, "HttpClient::UseCredentials failed: %s\n", GetErrorString(rc));
    }
    return rc;
}

// The controller's address and port, found once and kept in the state until a stop; the
// search itself may probe the network, so it runs outside the state's lock.
void resolveTarget(ledgerbox::HttpsSession& session)
{
    if (session.address.IsEmpty()) {
        session.address = VNIC::GetIPAddress();
        if (session.address.IsEmpty()) {
            session.address = VNIC::DefaultServiceAddress();
        }
    }
    if (session.port == 0) {
        session.port = VNIC::GetServicePort();
    }
    ledgerbox::State& s = ledgerbox::state();
    std::lock_guard<std::mutex> lock(s.httpsMutex);
    if (s.drops != session.drops) {
        return; // a stop came meanwhile, and the next session finds its own
    }
    if (s.address.IsEmpty()) {
        s.address = session.address;
    }
    if (s.port == 0) {
        s.port = session.port;
    }
}

// Points the client at the controller's address and port; a client already pointed
// elsewhere leaves its connection behind (a new target never reuses it).
int useTarget(Connection& client, const zqsrv::String& address, int port)
{
    if (!client.address.empty() && client.address == address.Text() && client.port == port) {
        return 0;
    }
    client.address.clear();
    zqsrv::URL url;
    url.scheme = "https";
    url.host = address;
    url.port = static_cast<uint32_t>(port);
    url.path = kPhlPath;
    const int rc = client.http->Connect(url);
    if (rc != 0) {
        zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, "ERROR: HTTP.Connect failed: %s (%d)\n", GetErrorString(rc), rc);
        return rc;
    }
    client.address = address.Text();
    client.port = port;
    return 0;
}

int post(Connection& client, ledgerbox::HttpsSession& session, const ledgerbox::Request& request,
         ledgerbox::Reply& reply, const char* functionName)
{
    if (!client.http) {
        client.http.reset(new zqsrv::HttpClient);
        client.address.clear();
    }
    // Every post carries the token of the moment, which a new login may have replaced.
    int rc = useToken(*client.http, session.token);
    if (rc != 0) {
        return rc;
    }
    resolveTarget(session);
    rc = useTarget(client, session.address, session.port);
    if (rc != 0) {
        return rc;
    }
    zqsrv::HttpRequest post;
    post.method = "POST";
    post.uri = kPhlPath;
    zqsrv::AddHttpHeader(post.headers, "X-PHL-KEY", session.signingKey.Text());
    zqsrv::AddHttpHeader(post.headers, "X-Auth-Token", session.token.Text());
    zqsrv::AddHttpHeader(post.headers, "X-FUNC-TYPE", functionName);
    zqsrv::AddHttpHeader(post.headers, "Content-Type", "application/octet-stream");
    post.body.Assign(reinterpret_cast<const char*>(request.bytes), static_cast<uint32_t>(kLedgerboxRequestSize));
    zqsrv::HttpResponse response;
    rc = client.http->SendRequest(post);
    if (rc == 0) {
        rc = client.http->ReceiveResponse(response);
    }
    for (uint64_t i = 0; i < zqsrv::HttpHeaderCount(post.headers); ++i) {
        zqsrv::HttpHeaderAt(post.headers, i)->value.WipeAndClear();
    }
    if (rc != 0) {
        zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, "ERROR: HTTP.Transaction failed: %s (%d)\n", GetErrorString(rc), rc);
        return rc;
    }
    if (response.status == 403) {
        return -61;
    }
    if (response.status != 200) {
        zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, "ERROR: Server returned: %d %s\n", response.status,
                          response.reason.Text());
        return ZQSRV_RC_GeneralFailure;
    }
    // A reply without a whole reply record carries no result: taking zeros for one would
    // report a success, and a handle or class number of 0.
    if (!octetStream(response) || response.body.Length() < kLedgerboxReplySize) {
        zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, response.body.IsEmpty()
                                                   ? "ERROR: *** No response body ***\n"
                                                   : "ERROR: *** The response body is no reply record ***\n");
        return ZQSRV_RC_GeneralFailure;
    }
    std::memcpy(reply.bytes, response.body.Text(), kLedgerboxReplySize);
    return 0;
}

} // namespace

namespace ledgerbox {

int SendDataToOMBRIX(HttpsSession& session, const Request& request, Reply& reply, const char* functionName)
{
    PostClient& client = postClient();
    std::unique_lock<std::mutex> lock(client.mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        // Another thread's post is on the kept connection: this one opens its own.
        Connection own;
        return post(own, session, request, reply, functionName);
    }
    if (client.drops != session.drops) {
        client.kept.http.reset(); // a stop found it busy and left it to the next post
        client.drops = session.drops;
    }
    const int rc = post(client.kept, session, request, reply, functionName);
    if (rc != 0) {
        // Whatever went wrong may have left the connection in doubt.
        client.kept.http.reset();
    }
    return rc;
}

void DropPostClient()
{
    PostClient& client = postClient();
    std::unique_lock<std::mutex> lock(client.mutex, std::try_to_lock);
    if (lock.owns_lock()) {
        client.kept.http.reset();
    }
}

} // namespace ledgerbox

bool ParseSystemUuid(const std::string& output, zqsrv::String& uuid)
{
    uuid.Clear();
    std::istringstream lines(output);
    std::string line;
    std::string found;
    bool seen = false;
    while (!seen && std::getline(lines, line)) {
        // Read in pieces as a fixed line buffer reads them.
        for (size_t at = 0; at == 0 || at < line.size(); at += kLinePiece) {
            const std::string piece = line.substr(at, kLinePiece);
            if (piece.find("UUID:") != std::string::npos) {
                found = piece;
                seen = true;
                break;
            }
        }
    }
    if (!seen) {
        return false;
    }
    std::istringstream tokens(found);
    std::string token;
    int count = 0;
    while (tokens >> token) {
        if (token.compare(0, 2, "0x") != 0) {
            continue;
        }
        const char* digits = token.c_str() + 2;
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(digits, &end, 16);
        if (*digits == '\0' || !std::isxdigit(static_cast<unsigned char>(*digits)) || *end != '\0' || errno == ERANGE ||
            value > INT_MAX) {
            uuid.Clear();
            return false;
        }
        uuid.AppendFormat("%02X", static_cast<unsigned>(value & 0xFF));
        if (++count == 4 || count == 6 || count == 8 || count == 10) {
            uuid.AppendChar('-');
        }
    }
    return !uuid.IsEmpty();
}

bool GetSystemUuid(zqsrv::String& uuid)
{
    const HostCommand::Result run =
        HostCommand::Run(CRootPath::path(kEsxcli), {"hardware", "platform", "get"}, kEsxcliTimeLimitMs, kMaxOutput);
    if (!run.completed()) {
        zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, "Failed to execuate esxcli hardware platform get\n.");
        return false;
    }
    if (!ParseSystemUuid(run.output, uuid)) {
        zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, "Failed to get System UUID\n.");
        return false;
    }
    return true;
}

bool ComputePhlKey(const char* macName, const char* uuid, uint8_t out[48])
{
    if (macName == nullptr || std::strcmp(macName, "HMAC") != 0 || uuid == nullptr || out == nullptr ||
        zqsrv::crypto::Initialize() != 0) {
        return false;
    }
    uint8_t key[kKeyBytes] = {};
    for (size_t i = 0; i < kKeyBytes - 1 && uuid[i] != '\0'; ++i) {
        key[i] = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(uuid[i])));
    }
    const int rc =
        zqsrv::crypto::ComputeMsgDigest(zqsrv::crypto::ALG_SHA384, nuvbuildsecrets::kPhlKeyMessage,
                                        sizeof(nuvbuildsecrets::kPhlKeyMessage), out, kKeyBytes, key, sizeof(key));
    zqsrv::SecureZero(key, sizeof(key));
    return rc == 0;
}
