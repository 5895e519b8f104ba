// The app-token logins over the virtual NIC and the derivation of the next token.
#include "redfish/client.h"

#include "redfish/transport.h"
#include "redfishtext.h"
#include "tpm/apptokenlock.h"
#include "tpm/scopedapptokenstore.h"
#include "tpm/tpmrequesthandler.h"
#include "vnic/tpmlogcontext.h"
#include "vnic/vnicconstants.h"
#include "zqcrypto.h"
#include "zqdebuglog.h"
#include "zqlog.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <exception>
#include <vector>

namespace redfish {

namespace {

// In characters; an app id of another length is refused before the token store is read.
constexpr uint32_t kAppIdLength = 36;
// Two hex characters make one key byte, so 32 characters give the 16 of kKeyLength. The derived
// value has the same size, which lets it serve as the input of the next renewal.
constexpr size_t kTokenLength = 32;
constexpr size_t kKeyLength = 16;
// The size of a SHA-384 digest: 384 / 8 = 48 bytes.
constexpr size_t kSeedLength = 48;
constexpr int kInactiveStatus = 403;
// The controller's answer to a token it does not hold.
constexpr int kRefusedStatus = 401;

const char kModuleWithName[] = "Client with app id, app name & salt";
const char kModuleWithoutName[] = "Client app id & salt";

// A text that carries a token; overwritten when it goes.
struct SecretText
{
    // The destructor also runs on early returns and when an exception unwinds, so no exit path has
    // to remember the wipe.
    zqsrv::String text;
    ~SecretText() { text.WipeAndClear(); }
};

// Log lines show only the end of an app id, "abcd1234" as "1234"; an id of four characters or
// fewer is shown whole.
std::string lastFour(const zqsrv::String& id)
{
    const std::string text = id.ToStdString();
    return text.size() > 4 ? text.substr(text.size() - 4) : text;
}

// Writes one quoted name and value pair. The comma goes in front, so just the member that follows
// the opening text passes first = true.
void appendMember(zqsrv::String& body, const char* name, const zqsrv::String& value, bool first = false)
{
    body.Append(first ? "\"" : ",\"");
    body.Append(name);
    body.Append("\":\"");
    text::AppendJsonStringContent(body, value.Text());
    body.Append("\"");
}

// The session body of an app-token login; without "ComputedAT" unless computed,
// without "HostAppName" when the name is null. Values are JSON-escaped.
void sessionBody(zqsrv::String& body, bool computed, const zqsrv::String& token, const zqsrv::String* hostAppName,
                 const zqsrv::String& hostAppId)
{
    // The computed form already ends in a comma, so AppToken is written as the first member in
    // both forms: {"ComputedAT":true,"AppToken":"..." or {"AppToken":"...".
    body = computed ? "{\"ComputedAT\":true," : "{";
    appendMember(body, "AppToken", token, true);
    appendMember(body, "Signature", Ombrix::VNIC::kEmptySignature);
    appendMember(body, "DigestType", Ombrix::VNIC::kDigestNone);
    if (hostAppName != nullptr) {
        appendMember(body, "HostAppName", *hostAppName);
    }
    appendMember(body, "HostAppId", hostAppId);
    body.Append("}");
}

int postSession(Client& client, bool computed, const zqsrv::String& token, const zqsrv::String* hostAppName,
                const zqsrv::String& hostAppId, zqsrv::HttpResponse& response)
{
    // The body text holds the token and is wiped on return; Transaction wipes the copy it makes
    // for sending.
    SecretText body;
    sessionBody(body.text, computed, token, hostAppName, hostAppId);
    // The result is 0 for any 2xx status, so callers must still check that the reply opened a
    // session. On failure they read status and body from response, since -12 alone does not tell a
    // 403 from a 500.
    return client.Post(Ombrix::VNIC::kSessions, body.text.Text(), response);
}

void traceFailedPost(const zqsrv::String& hostAppId, int rc)
{
    zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, "Redfish::Client::Login : ERROR: hostAppId:%s Post %s failed: %s (%d)\n",
                      lastFour(hostAppId).c_str(), Ombrix::VNIC::kSessions, GetErrorString(rc), rc);
}

// The 16 key bytes of the token's hex pairs; a pair that is not hex gives the
// value of its leading hex digits, or 0.
void decodeTokenKey(const char* token, uint8_t key[kKeyLength])
{
    // Reads exactly 32 characters without looking for an end, so the caller must have checked the
    // length. "7f" gives 7 * 16 + 15 = 127, "4x" gives 4 and "x4" gives 0, because the first
    // non-hex character ends its pair.
    for (size_t i = 0; i < kKeyLength; ++i) {
        int value = 0;
        for (size_t j = 0; j < 2; ++j) {
            const char c = token[2 * i + j];
            int digit = -1;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                digit = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                digit = c - 'A' + 10;
            }
            if (digit < 0) {
                break;
            }
            value = value * 16 + digit;
        }
        key[i] = static_cast<uint8_t>(value);
    }
}

// SHA-384 through the message-digest interface; 0 or -1.
int sha384(const uint8_t* data, size_t length, uint8_t out[kSeedLength])
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr) {
        zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, "Failed to create EVP_MD_CTX.\n");
        return ZQSRV_RC_GeneralFailure;
    }
    // Fetched from OpenSSL's default library context; the result is owned here and freed below on
    // success and failure alike.
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA384", nullptr);
    int rc = ZQSRV_RC_Success;
    unsigned int written = 0;
    if (md == nullptr) {
        zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, "Failed to fetch SHA384 digest.\n");
        rc = ZQSRV_RC_GeneralFailure;
    } else if (EVP_DigestInit_ex(ctx, md, nullptr) != 1 || EVP_DigestUpdate(ctx, data, length) != 1 ||
               EVP_DigestFinal_ex(ctx, out, &written) != 1 || written != kSeedLength) {
        zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, "DigestInit,DigestUpdate,DigestFinal failed.\n");
        rc = ZQSRV_RC_GeneralFailure;
    }
    // EVP_MD_free accepts null, so the path of a failed fetch needs no branch of its own.
    EVP_MD_free(md);
    EVP_MD_CTX_free(ctx);
    return rc;
}

// The current token of the id and the one a renewal left pending (empty when none).
int readStoredTokens(const TPMLogContext& log, const zqsrv::String& hostAppId, const zqsrv::String& salt,
                     zqsrv::String& token, zqsrv::String& pending)
{
    ScopedAppTokenStore store;
    // Both tokens are read through one store object, while the caller holds the app-token lock, so
    // they belong to the same state of the renewal.
    int rc = TPMRequestHandler::RetrieveAppToken(store.get(), hostAppId, salt, token);
    if (rc != 0) {
        log.Log(TPMLogContext::Error, "RetrieveAppToken failed");
        return rc;
    }
    rc = TPMRequestHandler::RetrievePendingAppToken(store.get(), hostAppId, salt, pending);
    // This ends the login even though the stored token was read. Going on as if nothing were
    // pending could start a new renewal from a token the controller has already replaced.
    if (rc != 0) {
        log.Log(TPMLogContext::Error, "RetrievePendingAppToken failed");
    }
    return rc;
}

// The checks both app-token logins start with, then the stored tokens; 0 when the
// login may go on.
int startAppLogin(const Client& client, const TPMLogContext& log, const AppTokenLock& lock, bool inputValid,
                  const zqsrv::String& hostAppId, const zqsrv::String& salt, zqsrv::String& stored,
                  zqsrv::String& pending)
{
    // The cheap checks come before the store is touched, and their order decides the answer when
    // several fail: -11 without transport, -4 while a token is held, -2 for bad input, -4 outside
    // the virtual NIC, then -63 without the lock.
    if (client.GetTransport() == nullptr) {
        log.Log(TPMLogContext::Error, "pTransport is not initialized, SetServerName before login");
        return ZQSRV_RC_NotConnected;
    }
    if (!client.GetSessionAuthToken().IsEmpty()) {
        log.Log(TPMLogContext::Error, "Already logged in");
        return ZQSRV_RC_NotSupported;
    }
    if (!inputValid) {
        log.Log(TPMLogContext::Error, "Invalid input parameter");
        return ZQSRV_RC_InvalidParameter;
    }
    if (!client.IsVnicMode()) {
        log.Log(TPMLogContext::Error, "Only vnic login allowed");
        return ZQSRV_RC_NotSupported;
    }
    if (!lock.Held()) {
        return ZQSRV_RC_AppTokenLockFailed; // the lock said why
    }
    return readStoredTokens(log, hostAppId, salt, stored, pending);
}

// A session reply of a transaction that succeeded counts as a login only with JSON, a
// status of 200 to 206 and the session it opened: its "X-Auth-Token" and "Location".
int checkSessionReply(const TPMLogContext& log, const zqsrv::String& hostAppId, const zqsrv::HttpResponse& response)
{
    if (!zqsrv::IsJsonResponse(response)) {
        log.Log(TPMLogContext::Error, "Response is not JSON Format");
        return ZQSRV_RC_InvalidDataFormat;
    }
    // Transaction lets every 2xx through, so a JSON reply with 207 arrives here as a success and
    // is turned down with -12.
    if (response.status < 200 || response.status > 206) {
        zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, "Redfish::Client::Login : ERROR: hostAppId:%s Response not OK, %d\n",
                          lastFour(hostAppId).c_str(), response.status);
        return ZQSRV_RC_HttpErrorStatus;
    }
    if (zqsrv::GetHttpHeader(response.headers, "X-Auth-Token").IsEmpty() ||
        zqsrv::GetHttpHeader(response.headers, "Location").IsEmpty()) {
        log.Log(TPMLogContext::Error, "Response holds no session");
        return ZQSRV_RC_InvalidDataFormat;
    }
    return ZQSRV_RC_Success;
}

// The controller holds token: it becomes the stored one, which settles a renewal left
// pending. A failure leaves the pending token for the next login to settle.
void settle(const TPMLogContext& log, const zqsrv::String& hostAppId, const zqsrv::String& token,
            const zqsrv::String& salt)
{
    // Returns nothing on purpose of its callers' results: they keep the answer the controller
    // gave, whatever happens to the save.
    ScopedAppTokenStore store;
    const int rc = TPMRequestHandler::SaveAppToken(store.get(), hostAppId, token, salt);
    if (rc == 0) {
        zqsrv::DebugPrint(zqsrv::ZQ_DBG_DETAIL, "Redfish::Client::Login new appToken saved successfully\n");
        return;
    }
    log.Log(TPMLogContext::Warning, "SaveAppToken failed, the renewed app token stays pending");
    zqsrv::LogMessage(zqsrv::ZQ_LOG_WARN, "The app token could not be saved (%s); the next login settles it",
                      GetErrorString(rc));
}

bool refused(const zqsrv::HttpResponse& response)
{
    // Tests the status rather than the result code because it decides whether another token may be
    // tried, which only the controller's own 401 allows.
    return response.status == kRefusedStatus;
}

} // namespace

int Client::KeyBasedKeyDeriveGeneric(const uint8_t* key, size_t keyLength, const uint8_t* salt, size_t saltLength,
                                     const uint8_t* info, size_t infoLength, const uint8_t* seed, size_t seedLength,
                                     uint8_t* out, size_t outLength, const char* digest, const char* mode,
                                     const char* mac)
{
    // The app-token derivation passes its label in as salt and its context as info.
    return result(zqsrv::crypto::DeriveKeyKBKDF(key, keyLength, salt, saltLength, info, infoLength, seed, seedLength,
                                                out, outLength, digest, mode, mac));
}

int Client::KeyBasedKeyDeriveAppToken(const char* token, size_t tokenLength, const uint8_t* label, size_t labelLength,
                                      const uint8_t* context, size_t contextLength, zqsrv::String& out)
{
    // The exact token length is what makes the fixed 32-character read in decodeTokenKey valid.
    if (token == nullptr || label == nullptr || labelLength == 0 || context == nullptr || contextLength == 0 ||
        tokenLength != kTokenLength) {
        zqsrv::String shown;
        if (label != nullptr) {
            // Only the label goes into the message; the token stays out of the log.
            shown.Assign(reinterpret_cast<const char*>(label), static_cast<uint32_t>(labelLength));
        }
        zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, "Invalid parameters %s.\n", shown.Text());
        return result(ZQSRV_RC_InvalidParameter);
    }
    uint8_t key[kKeyLength] = {};
    uint8_t seed[kSeedLength] = {};
    uint8_t derived[kKeyLength] = {};
    decodeTokenKey(token, key);
    // The seed is the digest of the 16 decoded bytes, not of the 32 characters, so upper and lower
    // case hex of one token derive the same value.
    int rc = sha384(key, sizeof(key), seed);
    if (rc == 0) {
        rc = KeyBasedKeyDeriveGeneric(key, sizeof(key), label, labelLength, context, contextLength, seed, sizeof(seed),
                                      derived, sizeof(derived), "SHA384", "feedback", "HMAC");
        if (rc != 0) {
            zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, "KeyBasedKeyDeriveGeneric failed.\n");
        }
    }
    if (rc == 0) {
        // The output is replaced only after both steps worked; on failure the caller's text stays
        // as it was.
        out.WipeAndClear();
        for (uint8_t b : derived) {
            // Two digits for each byte, with a leading zero where needed: 5 becomes "05". Without
            // the padding the text could fall short of 32 characters and be refused at the next
            // renewal.
            out.AppendFormat("%02x", b);
        }
    }
    // OPENSSL_cleanse is not optimized away as a plain memset of dying buffers may be. This point
    // is reached on success and on failure.
    OPENSSL_cleanse(key, sizeof(key));
    OPENSSL_cleanse(seed, sizeof(seed));
    OPENSSL_cleanse(derived, sizeof(derived));
    return result(rc);
}

template <class Body> int Client::guardedLogin(const zqsrv::String& hostAppId, const char* module, Body body)
{
    // Two layers: the inner handler can still use the log context, the outer one catches what is
    // not a std::exception, a failure to build the context and a failure while logging. The result
    // stored here replaces what nested calls such as Logout or the key derivation left as last
    // error.
    try {
        const TPMLogContext log(hostAppId, module, "Login");
        try {
            return result(body(log));
        } catch (const std::exception& e) {
            log.Log(TPMLogContext::Error, zqsrv::String("Generic Exception ") + e.what());
        }
    } catch (...) {
    }
    return result(ZQSRV_RC_ExceptionCaught);
}

int Client::takeSession(const TPMLogContext& log, const zqsrv::String& hostAppId, const zqsrv::HttpResponse& response)
{
    const int rc = checkSessionReply(log, hostAppId, response);
    // Worked out separately from rc, because a reply can carry a token and a location and still
    // not count, for example with a body that is not JSON.
    const bool opened = !zqsrv::GetHttpHeader(response.headers, "X-Auth-Token").IsEmpty() &&
                        !zqsrv::GetHttpHeader(response.headers, "Location").IsEmpty();
    if (rc == 0 || opened) {
        // Also done for a reply that does not count: Logout can only end a session whose token and
        // location the client holds.
        pTransport->ExtractSessionInfoFromLoginResponse(response);
    }
    if (rc != 0 && opened) {
        Logout(); // a session the reply opened but that does not count is not left behind
    }
    // The reason found by the check is returned, not the result of the logout.
    return rc;
}

int Client::plainLogin(const TPMLogContext& log, const zqsrv::String& hostAppId, const zqsrv::String* hostAppName,
                       const std::vector<const zqsrv::String*>& tokens, const zqsrv::String* salt)
{
    // The answer for an empty token list; otherwise the first post overwrites it.
    int rc = ZQSRV_RC_GeneralFailure;
    for (const zqsrv::String* token : tokens) {
        // A fresh record for each attempt, so the status tests below never see the reply to the
        // token before.
        zqsrv::HttpResponse response;
        rc = postSession(*this, false, *token, hostAppName, hostAppId, response);
        if (rc == 0) {
            rc = takeSession(log, hostAppId, response);
            // A null salt means there is nothing to settle: either no renewal was pending or the
            // caller has already saved the stored token.
            if (rc == 0 && salt != nullptr) {
                settle(log, hostAppId, *token, *salt);
            }
            // Once the controller has accepted a token, no other one is tried, even when the reply
            // did not count as a login.
            return rc;
        }
        traceFailedPost(hostAppId, rc);
        // An inactive account ends the loop without settling, so a pending token stays pending for
        // a later login.
        if (response.status == kInactiveStatus) {
            log.Log(TPMLogContext::Error, "Inactive app account");
            return ZQSRV_RC_InactiveAppAccount;
        }
        // Only a 401 shows that the controller does not hold this token. After a lost reply or a
        // 500 the next token is not sent, and both stay in the store.
        if (!refused(response)) {
            return rc;
        }
    }
    return rc;
}

int Client::Login(const zqsrv::String& hostAppId, const zqsrv::String& hostAppName, const zqsrv::String& salt)
{
    return guardedLogin(hostAppId, kModuleWithName, [&](const TPMLogContext& log) -> int {
        log.Log(TPMLogContext::Info, "Start");
        // Taken before the tokens are read and held until the lambda returns, so reading, posting
        // and settling form one step for other processes. Declared first, it is released last,
        // after the secrets below are wiped.
        const AppTokenLock lock;
        SecretText stored;
        SecretText pending;
        const bool valid =
            !hostAppId.IsEmpty() && !hostAppName.IsEmpty() && !salt.IsEmpty() && hostAppId.Length() == kAppIdLength;
        int rc = startAppLogin(*this, log, lock, valid, hostAppId, salt, stored.text, pending.text);
        if (rc != 0) {
            return rc;
        }
        // Example: token A is stored, B was derived and sent, and the reply was lost. This login
        // sends B; on a 401 it sends A, and the one that opens the session is saved. No new token
        // is derived this time.
        if (!pending.text.IsEmpty()) {
            // An earlier renewal was left unanswered: the controller holds the pending
            // token or the stored one. A plain login tells which, and settles it.
            return plainLogin(log, hostAppId, &hostAppName, {&pending.text, &stored.text}, &salt);
        }
        SecretText derived;
        // The app name is the label and the app id the context, so the same stored token leads to
        // different values for different apps. A stored token that is not 32 characters long fails
        // here with -2, before anything is written or sent.
        rc = KeyBasedKeyDeriveAppToken(
            stored.text.Text(), stored.text.Length(), reinterpret_cast<const uint8_t*>(hostAppName.Text()),
            hostAppName.Length(), reinterpret_cast<const uint8_t*>(hostAppId.Text()), hostAppId.Length(), derived.text);
        if (rc != 0) {
            log.Log(TPMLogContext::Error, "KeyBasedKeyDeriveAppToken failed");
            return rc;
        }
        // Kept before the controller can take it, so that a lost reply loses nothing.
        {
            // The inner block ends the store object's life before the post; settle opens one of
            // its own afterwards.
            ScopedAppTokenStore store;
            rc = TPMRequestHandler::SavePendingAppToken(store.get(), hostAppId, derived.text, salt);
        }
        if (rc != 0) {
            log.Log(TPMLogContext::Error, "SavePendingAppToken failed");
            // Without the saved copy the derived token must not be sent: if the controller took it
            // and the reply was lost, the host would have no record of it.
            return rc;
        }
        zqsrv::HttpResponse response;
        rc = postSession(*this, true, derived.text, &hostAppName, hostAppId, response);
        if (rc == 0) {
            rc = takeSession(log, hostAppId, response);
            if (rc == 0) {
                // Only a reply that counts moves the derived token from pending to stored.
                settle(log, hostAppId, derived.text, salt);
                log.Log(TPMLogContext::Info, "End");
            }
            return rc; // a reply without a session leaves the renewal pending
        }
        traceFailedPost(hostAppId, rc);
        const bool inactive = response.status == kInactiveStatus;
        // A controller that does not know the property is recognized by its name in the error
        // body, whatever the status, except 403, which is taken as an inactive account first.
        const bool legacy = !inactive && response.body.Find("ComputedAT") != zqsrv::String::npos;
        if (inactive || legacy || refused(response)) {
            // The controller said no to the derived token, so it kept the stored one.
            // Any other failure does not tell: the renewal stays pending.
            settle(log, hostAppId, stored.text, salt);
        }
        if (inactive) {
            log.Log(TPMLogContext::Error, "Inactive app account");
            return ZQSRV_RC_InactiveAppAccount;
        }
        // What remains is an unclear outcome, such as a timeout or a 500. Trying the stored token
        // now is left to the next login, which finds the derived one pending.
        if (!legacy && !refused(response)) {
            return rc;
        }
        if (legacy) {
            zqsrv::DebugPrint(zqsrv::ZQ_DBG_DETAIL,
                              "Redfish::Client::Login try to create session using seed app token and without the "
                              "'ComputedAT' property\n");
        }
        // One attempt without "ComputedAT". The salt is null because the stored token was saved
        // again just above, so a success leaves nothing to settle.
        return plainLogin(log, hostAppId, &hostAppName, {&stored.text}, nullptr);
    });
}

int Client::Login(const zqsrv::String& hostAppId, const zqsrv::String& salt)
{
    return guardedLogin(hostAppId, kModuleWithoutName, [&](const TPMLogContext& log) -> int {
        const AppTokenLock lock;
        SecretText stored;
        SecretText pending;
        // The same test as in the renewing login, less the app name, which this form neither takes
        // nor sends.
        const bool valid = !hostAppId.IsEmpty() && !salt.IsEmpty() && hostAppId.Length() == kAppIdLength;
        const int rc = startAppLogin(*this, log, lock, valid, hostAppId, salt, stored.text, pending.text);
        if (rc != 0) {
            return rc;
        }
        if (pending.text.IsEmpty()) {
            // With nothing pending the stored token is sent and the store is not written, so
            // repeated logins of this form keep using the same token.
            return plainLogin(log, hostAppId, nullptr, {&stored.text}, nullptr);
        }
        // A renewal begun by the other form can be settled here too. The pending token goes first;
        // the stored one follows only after a 401, and the salt lets plainLogin save whichever
        // opened the session.
        return plainLogin(log, hostAppId, nullptr, {&pending.text, &stored.text}, &salt);
    });
}

} // namespace redfish
