// Fuzz target: the JSON replies the virtual-NIC road reads from the controller (or
// whatever answers in its place): the service root of the generation detection and the
// app-account replies. Neither may crash, whatever the nesting, nor accept an account Id
// that could point a request elsewhere.
#include "appaccountreply.h"
#include "detectvnic.h"

#include "zqhttp.h"
#include "zqlog.h"

#include <cstdint>
#include <cstring>

namespace {

void check(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

bool plainId(const std::string& id)
{
    return !id.empty() && id != "." && id != ".." &&
           id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-~") ==
               std::string::npos;
}

} // namespace

extern "C" const char* __ubsan_default_options()
{
    return "suppressions=" NUV_UBSAN_SUPPRESSIONS;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        zqsrv::SetLogSink([](int, const std::string&) {});
        return true;
    }();
    (void)quiet;
    zqsrv::HttpResponse response;
    response.status = 200;
    zqsrv::AddHttpHeader(response.headers, "Content-Type", "application/json; charset=utf-8");
    response.body.Assign(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));

    const TPMLogContext log(zqsrv::String("fuzz0001"), zqsrv::String("VNIC"), zqsrv::String("Fuzz"));
    OmbrixType type = 0;
    const int rc = detectvnic::readServiceRoot(log, response.body, type);
    check(rc == 0 || rc == -3 || rc == -16);

    appaccount::JsonDocument document;
    if (appaccount::GetJSON(response, document)) {
        VNIC::AppAccountMap accounts;
        if (appaccount::FillAccountMap(document, accounts)) {
            for (const auto& account : accounts) {
                check(plainId(account.first));
            }
        }
        zqsrv::String token;
        if (appaccount::FindRecreatedToken(log, document, token) == 0) {
            check(token.Length() == 32);
        }
    }
    (void)appaccount::CreatedAccountUri(response);
    return 0;
}
