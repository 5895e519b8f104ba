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
#include <sstream>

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

} // namespace

namespace ledgerbox {

int SendDataToOMBRIX(const Request& request, Reply& reply, const char* functionName)
{
    State& s = state();
    zqsrv::HttpClient http;
    zqsrv::Credentials token;
    zqsrv::ZeroCredentials(&token);
    token.type = zqsrv::CREDENTIAL_SESSION_TOKEN;
    if (s.token.Length() > zqsrv::kMaxSessionTokenLength) {
        zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, "HttpClient::UseCredentials failed: %s\n",
                          GetErrorString(ZQSRV_RC_InvalidParameter));
        return ZQSRV_RC_InvalidParameter;
    }
    std::memcpy(token.token, s.token.Text(), s.token.Length());
    token.tokenLength = s.token.Length();
    int rc = http.UseCredentials(&token);
    zqsrv::SecureZero(&token, sizeof(token));
    if (rc != 0) {
        zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, "HttpClient::UseCredentials failed: %s\n", GetErrorString(rc));
        return rc;
    }
    if (s.address.IsEmpty()) {
        s.address = VNIC::GetIPAddress();
        if (s.address.IsEmpty()) {
            s.address = VNIC::DefaultServiceAddress();
        }
    }
    if (s.port == 0) {
        s.port = VNIC::GetServicePort();
    }
    zqsrv::URL url;
    url.scheme = "https";
    url.host = s.address;
    url.port = static_cast<uint32_t>(s.port);
    url.path = kPhlPath;
    rc = http.Connect(url);
    if (rc != 0) {
        zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, "ERROR: HTTP.Connect failed: %s (%d)\n", GetErrorString(rc), rc);
        return rc;
    }
    zqsrv::HttpRequest post;
    post.method = "POST";
    post.uri = kPhlPath;
    zqsrv::AddHttpHeader(post.headers, "X-PHL-KEY", s.signingKey.Text());
    zqsrv::AddHttpHeader(post.headers, "X-Auth-Token", s.token.Text());
    zqsrv::AddHttpHeader(post.headers, "X-FUNC-TYPE", functionName);
    zqsrv::AddHttpHeader(post.headers, "Content-Type", "application/octet-stream");
    post.body.Assign(reinterpret_cast<const char*>(request.bytes), static_cast<uint32_t>(kLedgerboxRequestSize));
    zqsrv::HttpResponse response;
    rc = http.SendRequest(post);
    if (rc == 0) {
        rc = http.ReceiveResponse(response);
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
