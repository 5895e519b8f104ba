/*
 * Checks the key, type and size of a posted health-log record, in that order, before handing it to
 * the health log, and returns the log's reply as a binary body. The expected key is worked out
 * anew on each request from the system UUID found under the root, so a UUID changed by a test
 * counts from the next request on.
 */
#include "phlwritehandler.h"

#include "fileutil.h"
#include "jsonutil.h"
#include "nuvbuildsecrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>

namespace ombrix {

namespace {

// What the esxcli stand-in prints without a platform_uuid of the test's.
const char kDefaultUuid[] = "00112233-4455-6677-8899-aabbccddeeff";

} // namespace

std::string PhlWriteHandler::expectedKey(const std::string& uuid)
{
    // The buffer takes at most 47 characters of the UUID, and all 48 bytes go into the HMAC: a
    // 36-character UUID is followed by 12 zero bytes.
    unsigned char key[48] = {};
    for (size_t i = 0; i < uuid.size() && i < sizeof(key) - 1; ++i) {
        key[i] = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(uuid[i])));
    }
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha384(), key, sizeof(key), reinterpret_cast<const unsigned char*>(nuvbuildsecrets::kPhlKeyMessage),
         sizeof(nuvbuildsecrets::kPhlKeyMessage), mac, &length);
    OPENSSL_cleanse(key, sizeof(key));
    return base64Encode(std::string(reinterpret_cast<const char*>(mac), length));
}

std::string PhlWriteHandler::systemUuid() const
{
    std::string text;
    if (!readFile(m_root + "/sim/state/esxcli/platform_uuid", text)) {
        return kDefaultUuid;
    }
    // A newline at the end of the file would otherwise become part of the key.
    text.erase(std::remove_if(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); }), text.end());
    return text;
}

bool PhlWriteHandler::handle(HttpRequest& req, HttpResponse& resp)
{
    if (req.method != "POST") {
        resp.setNotAllowed(req.method, req.path, "POST");
        return true;
    }
    const std::string key = headerValue(req.headers, "X-PHL-KEY");
    const std::string expected = expectedKey(systemUuid());
    // CRYPTO_memcmp needs equal lengths, so the sizes are compared first; its time does not depend
    // on where the keys differ.
    if (key.size() != expected.size() || CRYPTO_memcmp(key.data(), expected.data(), key.size()) != 0) {
        resp.setError(401, "InvalidPhlKey", "The X-PHL-KEY header is missing or wrong.");
        return true;
    }
    const std::string type = headerValue(req.headers, "Content-Type");
    // Parameters are cut off, so "application/octet-stream; x=1" passes. Without a semicolon find
    // gives npos and substr keeps the whole value.
    if (type.substr(0, type.find(';')) != "application/octet-stream") {
        resp.setUnsupportedMediaType("A request record comes as application/octet-stream.");
        return true;
    }
    if (req.body.size() != HealthLog::kRequestSize) {
        resp.setError(400, "GeneralError", "A request record is 1008 bytes.");
        return true;
    }
    resp.status = 200;
    resp.body = m_log.handle(req.body, "https", headerValue(req.headers, "X-FUNC-TYPE"));
    setHeader(resp.headers, "Content-Type", "application/octet-stream");
    return true;
}

} // namespace ombrix
