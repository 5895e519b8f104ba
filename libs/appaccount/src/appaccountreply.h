#pragma once

#include "appaccount/vnicappaccounts.h"
#include "vnic/tpmlogcontext.h"
#include "zqhttp.h"
#include "zqstring.h"
#include "zqtext.h"

#include <rapidjson/document.h>

#include <functional>
#include <string>

// What the app-account operations share: their log-and-catch frame, the reading
// of the controller's replies, the account match and the request bodies.
namespace appaccount {

using JsonDocument = rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<zqsrv::JSAllocator>,
                                                zqsrv::JSAllocator>;
using JsonValue = rapidjson::GenericValue<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<zqsrv::JSAllocator>>;

// Runs one operation under the app-token lock with its log context ("Start" first);
// any exception is logged and answers -35.
int run(const char* operation, const zqsrv::String& hostAppId, const std::function<int(const TPMLogContext&)>& body);

// "End" and 0.
int end(const TPMLogContext& log);
// The failure text and the code.
int fail(const TPMLogContext& log, const char* text, int rc, int level = TPMLogContext::Error);

// The whole body as JSON, only for a reply of type "application/json"; false for a
// parse error or a null root.
bool GetJSON(const zqsrv::HttpResponse& response, JsonDocument& document);

// The accounts of a collection reply; false when "Members" is missing or no array.
bool FillAccountMap(const JsonDocument& document, VNIC::AppAccountMap& accounts);

// The last four characters of an id (the whole id when shorter).
std::string LastFour(const zqsrv::String& id);
// An account matches when its HostAppId ends in the id's last four characters
// and, unless hostAppName is null, its HostAppName equals it.
bool Matches(const std::pair<zqsrv::String, zqsrv::String>& account, const zqsrv::String& hostAppId,
             const zqsrv::String* hostAppName);
// The Id of the first matching account in map order; false when none matches.
bool FirstMatch(const VNIC::AppAccountMap& accounts, const zqsrv::String& hostAppId, const zqsrv::String* hostAppName,
                std::string& id);

// {"HostAppName":...,"HostAppId":...} with its values escaped.
std::string AccountBody(const zqsrv::String& hostAppName, const zqsrv::String& hostAppId);
// The collection, the Id and the rest ("/" or the re-creation action).
std::string AccountUri(const std::string& id, const char* rest = "/");

// 0 with the last string of exactly 32 characters among the "MessageArgs" of the
// "@Message.ExtendedInfo" entries of the top-level "error" object; -16 when those
// are missing, -33 when there is no such string.
int FindRecreatedToken(const TPMLogContext& log, const JsonDocument& document, zqsrv::String& token);

// The account URI that a creation reply names ("Location", else "@odata.id", else
// "Id"), when it lies below the collection; empty otherwise.
std::string CreatedAccountUri(const zqsrv::HttpResponse& response);

} // namespace appaccount
