/*
 * Frames an operation with the lock, a log context and a catch-all, and turns the controller's
 * replies into values that the operation can act on. A listing passes through GetJSON into
 * FillAccountMap, FirstMatch picks an Id from that map, and AccountUri makes the request path from
 * it. Ids taken from a reply go through plainSegment before they become part of a path, both in
 * the listing and after a creation. The functions keep no state between calls; results travel
 * through reference parameters and return codes.
 */
#include "appaccountreply.h"

#include "tpm/apptokenlock.h"
#include "vnic/vnicconstants.h"
#include "zqrc.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>
#include <exception>

namespace appaccount {

namespace {

// FindRecreatedToken recognises the token by this length alone, so a token of another length would
// be passed over and end as ZQSRV_RC_NotFound.
constexpr size_t kTokenLength = 32;

// An Id becomes a path segment of a DELETE or an action: nothing that could point
// the request elsewhere.
bool plainSegment(const char* id, size_t length)
{
    // "." and ".." are refused because a path treats them as steps to another level; "..." has
    // three characters and passes on to the loop below.
    if (length == 0 || (length <= 2 && std::strspn(id, ".") == length)) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(id[i]);
        // Spelled out as ASCII ranges, so the locale has no influence. "/", "?", "#" and "%" all
        // fall outside, which also rules out percent-encoded separators.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '-' || c == '~';
        if (!plain) {
            return false;
        }
    }
    return true;
}

zqsrv::String textOf(const JsonValue& value)
{
    zqsrv::String text;
    // The explicit length keeps the whole JSON string, even if it holds a null character.
    text.Assign(value.GetString(), static_cast<uint32_t>(value.GetStringLength()));
    return text;
}

// The path of a location: as it is when it starts with "/", else the part from
// the first "/" after "://".
std::string locationPath(const std::string& location)
{
    if (!location.empty() && location[0] == '/') {
        return location;
    }
    const size_t scheme = location.find("://");
    const size_t path = scheme == std::string::npos ? std::string::npos : location.find('/', scheme + 3);
    return path == std::string::npos ? std::string() : location.substr(path);
}

} // namespace

int run(const char* operation, const zqsrv::String& hostAppId, const std::function<int(const TPMLogContext&)>& body)
{
    try {
        const TPMLogContext log(hostAppId, Ombrix::VNIC::kModuleVnic, operation);
        try {
            // Declared after the log context, so it is released first, and before a handler below
            // writes its line. Operations call each other through run, so this lock is also
            // constructed while an outer frame of the same call chain still holds one, and has to
            // allow that.
            const AppTokenLock lock;
            log.Log(TPMLogContext::Info, "Start");
            if (!lock.Held()) {
                return ZQSRV_RC_AppTokenLockFailed; // the lock said why
            }
            return body(log);
        } catch (const std::exception& e) {
            log.Log(TPMLogContext::Error, zqsrv::String("Generic Exception ") + e.what());
        } catch (...) {
            log.Log(TPMLogContext::Error, "Unknown Exception");
        }
    } catch (...) {
    }
    return ZQSRV_RC_ExceptionCaught;
}

int end(const TPMLogContext& log)
{
    log.Log(TPMLogContext::Info, "End");
    return ZQSRV_RC_Success;
}

int fail(const TPMLogContext& log, const char* text, int rc, int level)
{
    log.Log(level, text);
    return rc;
}

bool GetJSON(const zqsrv::HttpResponse& response, JsonDocument& document)
{
    if (!zqsrv::IsJsonResponse(response)) {
        return false;
    }
    // Iterative: a reply nested deeper than the stack allows is read like any other.
    document.Parse<rapidjson::kParseIterativeFlag>(response.body.Text(), response.body.Length());
    return !document.HasParseError() && !document.IsNull();
}

// Adds to the map without clearing it. A member that cannot be used is skipped and does not fail
// the listing; when an Id occurs twice, the later member replaces the earlier one.
bool FillAccountMap(const JsonDocument& document, VNIC::AppAccountMap& accounts)
{
    if (!document.IsObject()) {
        return false;
    }
    const auto members = document.FindMember("Members");
    if (members == document.MemberEnd() || !members->value.IsArray()) {
        return false;
    }
    for (const auto& member : members->value.GetArray()) {
        if (!member.IsObject()) {
            continue;
        }
        const auto id = member.FindMember("Id");
        const auto appId = member.FindMember("HostAppId");
        const auto appName = member.FindMember("HostAppName");
        if (id == member.MemberEnd() || appId == member.MemberEnd() || appName == member.MemberEnd() ||
            !id->value.IsString() || !appId->value.IsString() || !appName->value.IsString() ||
            !plainSegment(id->value.GetString(), id->value.GetStringLength())) {
            continue;
        }
        accounts[std::string(id->value.GetString(), id->value.GetStringLength())] =
            std::make_pair(textOf(appId->value), textOf(appName->value));
    }
    return true;
}

std::string LastFour(const zqsrv::String& id)
{
    const std::string text = id.ToStdString();
    return text.size() > 4 ? text.substr(text.size() - 4) : text;
}

bool Matches(const std::pair<zqsrv::String, zqsrv::String>& account, const zqsrv::String& hostAppId,
             const zqsrv::String* hostAppName)
{
    const std::string theirs = account.first.ToStdString();
    const std::string ours = LastFour(hostAppId);
    // The size test keeps the subtraction from wrapping around. An own id shorter than four
    // characters never matches, since four characters are compared with fewer. The comparison is
    // by byte, so "9F3C" and "9f3c" differ.
    const bool sameEnd = theirs.size() >= 4 && theirs.compare(theirs.size() - 4, 4, ours) == 0;
    return sameEnd && (hostAppName == nullptr || account.second.Equals(*hostAppName));
}

bool FirstMatch(const VNIC::AppAccountMap& accounts, const zqsrv::String& hostAppId, const zqsrv::String* hostAppName,
                std::string& id)
{
    // When several accounts share the ending, the lowest Id in byte order wins; id stays untouched
    // when there is no match.
    for (const auto& account : accounts) {
        if (Matches(account.second, hostAppId, hostAppName)) {
            id = account.first;
            return true;
        }
    }
    return false;
}

std::string AccountBody(const zqsrv::String& hostAppName, const zqsrv::String& hostAppId)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("HostAppName");
    writer.String(hostAppName.Text(), hostAppName.Length());
    writer.Key("HostAppId");
    writer.String(hostAppId.Text(), hostAppId.Length());
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

std::string AccountUri(const std::string& id, const char* rest)
{
    // The id goes in unescaped, so it has to have passed plainSegment before.
    return std::string(Ombrix::VNIC::kAppAccounts) + id + rest;
}

int FindRecreatedToken(const TPMLogContext& log, const JsonDocument& document, zqsrv::String& token)
{
    // Each member is checked before operator[] is used, because rapidjson asserts on a name that
    // is missing.
    if (!document.IsObject() || !document.HasMember(Ombrix::VNIC::kError) ||
        !document[Ombrix::VNIC::kError].IsObject()) {
        return fail(log, "\"error\" not found in the response.", ZQSRV_RC_InvalidData);
    }
    const JsonValue& error = document[Ombrix::VNIC::kError];
    if (!error.HasMember(Ombrix::VNIC::kExtendedInfo) || !error[Ombrix::VNIC::kExtendedInfo].IsArray()) {
        return fail(log, "\"Message.ExtendedInfo\" not found in the response.", ZQSRV_RC_InvalidData);
    }
    // Emptied first, because an empty token after the loops is the sign that nothing was found.
    token.WipeAndClear();
    for (const auto& entry : error[Ombrix::VNIC::kExtendedInfo].GetArray()) {
        if (!entry.IsObject() || !entry.HasMember(Ombrix::VNIC::kMessageArgs) ||
            !entry[Ombrix::VNIC::kMessageArgs].IsArray()) {
            continue;
        }
        for (const auto& arg : entry[Ombrix::VNIC::kMessageArgs].GetArray()) {
            if (arg.IsString() && arg.GetStringLength() == kTokenLength) {
                // The search goes on after a hit, so a later match replaces an earlier one, which
                // is wiped before it is overwritten.
                token.WipeAndClear();
                token = textOf(arg);
                log.Log(TPMLogContext::Info, "Successfully received reactivated AppToken from Ombrix");
            }
        }
    }
    if (token.IsEmpty()) {
        return fail(log, "Reactivated AppToken not found in Ombrix Reponse", ZQSRV_RC_NotFound);
    }
    return ZQSRV_RC_Success;
}

std::string CreatedAccountUri(const zqsrv::HttpResponse& response)
{
    std::string uri = locationPath(zqsrv::GetHttpHeader(response.headers, "Location").ToStdString());
    JsonDocument document;
    // The body is read only when "Location" gave no path. A "Location" that points elsewhere is
    // not replaced by the body's names; it fails the check below.
    if (uri.empty() && GetJSON(response, document) && document.IsObject()) {
        const auto odataId = document.FindMember("@odata.id");
        const auto id = document.FindMember("Id");
        if (odataId != document.MemberEnd() && odataId->value.IsString()) {
            uri = odataId->value.GetString();
        } else if (id != document.MemberEnd() && id->value.IsString() &&
                   plainSegment(id->value.GetString(), id->value.GetStringLength())) {
            uri = AccountUri(id->value.GetString());
        }
    }
    // Only an account below the collection is ever deleted on a reply's word.
    const std::string collection = Ombrix::VNIC::kAppAccounts;
    // With "7/" below the collection the slash is at 1 and ends the text, so the Id is "7" and
    // passes; "7/x" has more behind the slash and is refused. A URI no longer than the collection
    // leaves an empty Id, which plainSegment refuses, so the collection itself is never returned.
    const std::string below = uri.size() > collection.size() ? uri.substr(collection.size()) : std::string();
    const size_t slash = below.find('/');
    const std::string id = below.substr(0, slash);
    const bool plain = (slash == std::string::npos || slash + 1 == below.size()) && plainSegment(id.c_str(), id.size());
    if (uri.compare(0, collection.size(), collection) != 0 || !plain) {
        return std::string();
    }
    return uri;
}

} // namespace appaccount
