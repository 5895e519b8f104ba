// The virtual-NIC road of the generation detection: "PRODGEN" of the Redfish service root.
#include "detect/detect.h"

#include "detectguard.h"
#include "detectvnic.h"
#include "redfish/client.h"
#include "vnic/vnic.h"
#include "vnic/vnicconstants.h"
#include "zqdebuglog.h"
#include "zqrc.h"

#include <rapidjson/document.h>

#include <cctype>

namespace {

namespace K = Ombrix::VNIC;

// The generation number in the PRODGEN text: 0 done, -16 when it holds no digit.
int readProdgen(const TPMLogContext& log, const char* prodgen, OmbrixType& type)
{
    const char* digit = prodgen;
    // Text before the first digit is skipped and only the first run of digits counts, so "abc7d8"
    // reads as 7.
    while (*digit != '\0' && !std::isdigit(static_cast<unsigned char>(*digit))) {
        ++digit;
    }
    if (*digit == '\0') {
        log.Log(TPMLogContext::Error, "\"Invalid PRODGEN\" in the response.");
        return -16;
    }
    unsigned long number = 0;
    for (; std::isdigit(static_cast<unsigned char>(*digit)); ++digit) {
        // Stops growing once above 1000, so a long run of digits cannot overflow: "99999" goes 9,
        // 99, 999, 9999 and stays there. The remaining digits are still passed over, and the value
        // is large enough to count as above 7.
        number = number > 1000 ? number : number * 10 + static_cast<unsigned long>(*digit - '0');
    }
    // A number of 0 matches neither branch and still returns 0, so a caller has to look at type as
    // well as at the result.
    if (number >= 1 && number <= 7) {
        type = static_cast<OmbrixType>(number);
    } else if (number > 7) {
        type = kOmbrixAboveSeven;
    }
    return 0;
}

int detectUsingVnic(const TPMLogContext& log, const zqsrv::String& hostAppId, OmbrixType& type)
{
    log.Log(TPMLogContext::Info, "Start");
    // Asked before a client is made, so that an interface that is not ready is reported with its
    // own code and not as a failed request.
    const int ready = VNIC::ReadyToUse();
    if (ready != 0) {
        log.Log(TPMLogContext::Error, "ReadyToUse Failed, Enable VNIC");
        return ready;
    }
    redfish::Client client;
    int rc = client.SetServerName(K::kVnicServerName);
    if (rc != 0) {
        zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, "UTIL::DetectOMBRIXUsingVNIC: SetServerName failed, %s (%d)\n",
                          redfish::GetErrorString(rc), rc);
        return rc;
    }
    zqsrv::HttpResponse response;
    rc = client.Transaction("GET", K::kServiceRoot, nullptr, nullptr, 0, response);
    if (rc != 0) {
        zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, "UTIL::DetectOMBRIXUsingVNIC : ERROR: Get %s failed: %s (%d)\n",
                          K::kServiceRoot, redfish::GetErrorString(rc), rc);
        return rc;
    }
    // Judged before the status: an error page that is not JSON gives -3 even with status 404, and
    // -12 is left for JSON answers.
    if (!zqsrv::IsJsonResponse(response)) {
        log.Log(TPMLogContext::Error, "Response is not JSON Format");
        return -3;
    }
    if (response.status != 200) {
        // Only the last four characters of a longer id go into this log line.
        const zqsrv::String shown = hostAppId.Length() > 4 ? hostAppId.Right(4) : hostAppId;
        zqsrv::DebugPrint(zqsrv::ZQ_DBG_ERROR, "UTIL::DetectOMBRIXUsingVNIC: hostAppId:%s ERROR: Response not OK, %d\n",
                          shown.Text(), response.status);
        return -12;
    }
    rc = detectvnic::readServiceRoot(log, response.body, type);
    if (rc == 0) {
        log.Log(TPMLogContext::Info, "End");
    }
    return rc;
}

} // namespace

namespace detectvnic {

// On every error type keeps the value the caller passed in, since it is written only after a digit
// was found.
int readServiceRoot(const TPMLogContext& log, const zqsrv::String& body, OmbrixType& type)
{
    rapidjson::Document document;
    // Iterative: a root nested deeper than the stack allows is refused like any other.
    document.Parse<rapidjson::kParseIterativeFlag>(body.Text(), body.Length());
    // A body of just null parses without error but holds nothing, so it gets -3 too. Other roots
    // that are no object, such as an array, pass here and end with -16 in the walk below.
    if (document.HasParseError() || document.IsNull()) {
        log.Log(TPMLogContext::Error, "GetJSON failed, Invalid JSON");
        return -3;
    }
    // Points into document and moves down one level for each name, so it and the PRODGEN text read
    // through it are valid only while document lives.
    const rapidjson::Value* node = &document;
    for (const char* name : {K::kOem, K::kZqx, K::kMoniker}) {
        // A root that is no object has none of the members (and no end to compare with).
        const bool object = node->IsObject();
        const auto member = object ? node->FindMember(name) : rapidjson::Value::ConstMemberIterator();
        // The value found must be an object as well, because FindMember may be called only on one;
        // this also covers the PRODGEN lookup after the loop.
        if (!object || member == node->MemberEnd() || !member->value.IsObject()) {
            log.Log(TPMLogContext::Error, zqsrv::String::FromFormat("\"%s\" not found in the response.", name));
            return -16;
        }
        node = &member->value;
    }
    const auto prodgen = node->FindMember(K::kProdGen);
    // A PRODGEN given as a bare number is refused like a missing one, because GetString needs a
    // string value.
    if (prodgen == node->MemberEnd() || !prodgen->value.IsString()) {
        log.Log(TPMLogContext::Error, zqsrv::String::FromFormat("\"%s\" not found in the response.", K::kProdGen));
        return -16;
    }
    return readProdgen(log, prodgen->value.GetString(), type);
}

} // namespace detectvnic

namespace UTIL {

int DetectOMBRIXUsingVNIC(const zqsrv::String& hostAppId, OmbrixType& type)
{
    return detectguard::caughtStep(hostAppId, "DetectOMBRIXUsingVNIC",
                                   [&](const TPMLogContext& log) { return detectUsingVnic(log, hostAppId, type); });
}

} // namespace UTIL
