// The PCI road of the generation detection: the host's PCI inventory from esxcli.
#include "detect/detect.h"

#include "cclock.h"
#include "crootpath.h"
#include "cstoprequest.h"
#include "detect/hostcommand.h"
#include "detectguard.h"
#include "pciidsettings.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace {

// Ten attempts have nine pauses between them, so the pauses alone can take 90 s, on top of the
// time of each esxcli run.
constexpr int kAttempts = 10;
constexpr int64_t kRetryPauseMs = 10000;
// esxcli lists the devices in well under a second; one that does not answer in this
// time would otherwise hold the detection (and the request lock around it) for good.
constexpr int64_t kEsxcliTimeLimitMs = 30000;
constexpr size_t kMaxOutput = 16u << 20;

const char kEsxcli[] = "/bin/esxcli";
// Compared with lower-cased output, so these must stay lower-case and keep the blank before the
// id. The first two also match inside "subvendor id: " and "subdevice id: ", since find looks for
// them anywhere in the text.
const char* const kPrefixes[] = {"vendor id: ", "device id: ", "subvendor id: ", "subdevice id: "};

template <size_t N> std::vector<std::string> sortedSet(const char* const (&ids)[N])
{
    std::vector<std::string> out(std::begin(ids), std::end(ids));
    std::sort(out.begin(), out.end());
    return out;
}

std::string lowered(std::string text)
{
    // The unsigned char parameter keeps bytes above 127 from reaching tolower as negative values,
    // for which its behaviour is undefined.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The ids of the set that follow one of the field names anywhere in the output.
std::vector<std::string> presentIds(const std::string& output, const std::vector<std::string>& ids)
{
    std::vector<std::string> present;
    // Each id is searched for in the whole output by itself, so the ids need not come from one
    // device. The break counts an id once even if several fields hold it.
    for (const std::string& id : ids) {
        for (const char* prefix : kPrefixes) {
            if (output.find(prefix + id) != std::string::npos) {
                present.push_back(id);
                break;
            }
        }
    }
    std::sort(present.begin(), present.end());
    // The callers compare the number of ids found with the size of the set, so the sets themselves
    // must hold no id twice: a repeated one is counted once here but twice there.
    present.erase(std::unique(present.begin(), present.end()), present.end());
    return present;
}

// Tests membership only: which field an id came from does not matter, and one id may fill two
// places, as when vendor and subsystem vendor are equal. An empty ids list passes.
bool allIn(const std::vector<std::string>& ids, const std::vector<std::string>& set)
{
    return std::all_of(ids.begin(), ids.end(),
                       [&](const std::string& id) { return std::find(set.begin(), set.end(), id) != set.end(); });
}

int readOnce(const TPMLogContext& log, const std::vector<std::string>& next, const std::vector<std::string>& earlier,
             OmbrixType& type)
{
    log.Log(TPMLogContext::Info, "readPCIDsFromRIZere");
    type = kOmbrixUndetermined;
    log.Log(TPMLogContext::Info, zqsrv::String("Executing command: ") + kEsxcli + " hardware pci list");
    const HostCommand::Result run =
        HostCommand::Run(CRootPath::path(kEsxcli), {"hardware", "pci", "list"}, kEsxcliTimeLimitMs, kMaxOutput);
    // Also the result when no pipe could be made for the output, not just when the program could
    // not be run.
    if (!run.started) {
        log.Log(TPMLogContext::Error, "popen() failed for /bin/esxcli");
        return -1;
    }
    if (!run.finished || run.signalled || run.outputCut) {
        // What a killed or cut-off run printed is not the whole inventory.
        log.Log(TPMLogContext::Error,
                run.outputCut  ? zqsrv::String::FromFormat("esxcli output exceeds %zu bytes", kMaxOutput)
                : run.finished ? zqsrv::String("esxcli was ended by a signal")
                               : zqsrv::String::FromFormat("esxcli did not answer within %lld ms, ended",
                                                           static_cast<long long>(kEsxcliTimeLimitMs)));
        return -1;
    }
    // A non-zero exit code is only logged; the output, if there is some, is still classified.
    if (run.exitStatus != 0) {
        log.Log(TPMLogContext::Error, zqsrv::String::FromFormat("pclose returned non-zero rc= %d", run.exitStatus));
    }
    if (run.output.empty()) {
        log.Log(TPMLogContext::Error, "esxcli returned empty output");
        return -1;
    }
    const std::string output = lowered(run.output);
    // The next generation needs its full set, the earlier ones may lack one id, because no host
    // carries the subsystem ids of both. With six earlier ids, five found give 5 + 1 >= 6 and type
    // 100, while the four shared ones give 4 + 1 and no type. Adding 1 on the left avoids an
    // unsigned wrap that subtracting from an empty set's size would cause.
    if (presentIds(output, next).size() == next.size()) {
        type = kOmbrixNextGeneration;
    } else if (presentIds(output, earlier).size() + 1 >= earlier.size()) {
        type = kOmbrixEarlierByPciIds;
    }
    log.Log(TPMLogContext::Info, zqsrv::String::FromFormat("Detected Ombrix type is %u", type));
    return type != kOmbrixUndetermined ? 0 : -1;
}

// "0x" and the count characters after the marker, lower-cased; empty when missing.
std::string idAfter(const std::string& text, const char* marker, size_t skip, size_t count)
{
    const size_t at = text.find(marker);
    // The length is checked first because substr would quietly return a shorter id. For
    // "SUBSYS_12345678" a skip of 0 gives "0x1234" and a skip of 4 gives "0x5678".
    if (at == std::string::npos || at + std::char_traits<char>::length(marker) + skip + count > text.size()) {
        return std::string();
    }
    return "0x" + lowered(text.substr(at + std::char_traits<char>::length(marker) + skip, count));
}

} // namespace

std::vector<std::string> NextGenerationPciIds()
{
    return sortedSet(detectsettings::kNextGenerationPciIds);
}

std::vector<std::string> EarlierGenerationPciIds()
{
    return sortedSet(detectsettings::kEarlierGenerationPciIds);
}

int readPCIDsFromRIZere(const TPMLogContext& log, const std::vector<std::string>& next,
                        const std::vector<std::string>& earlier, OmbrixType& type)
{
    // A throw before the classification leaves type at 0, so the retry loop treats it like any
    // other failed reading and tries again.
    return detectguard::caught(
        log, [&] { return readOnce(log, next, earlier, type); }, "Exception: ", "Unknown exception");
}

int DetectOMBRIXUsingPCID(const TPMLogContext& log, OmbrixType& type)
{
    type = kOmbrixUndetermined;
    const std::vector<std::string> next = NextGenerationPciIds();
    const std::vector<std::string> earlier = EarlierGenerationPciIds();
    int rc = -1;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        log.Log(TPMLogContext::Info,
                zqsrv::String::FromFormat("Retry (%d) read PCID device information on RIzere ESXi.", attempt));
        rc = readPCIDsFromRIZere(log, next, earlier, type);
        if (type != kOmbrixUndetermined) {
            break;
        }
        log.Log(TPMLogContext::Error, "Error obtaining PCID device information on RIzere ESXi.");
        // A stopping service does not wait for the next try.
        if (attempt < kAttempts && !CStopRequest::sleepUnlessRequested(kRetryPauseMs)) {
            break;
        }
    }
    return rc;
}

OmbrixType classifyHardwareId(const zqsrv::String& hardwareId, const std::vector<std::string>& next,
                              const std::vector<std::string>& earlier)
{
    const std::string text = hardwareId.ToStdString();
    const std::vector<std::string> ids{idAfter(text, "VEN_", 0, 4), idAfter(text, "DEV_", 0, 4),
                                       idAfter(text, "SUBSYS_", 0, 4), idAfter(text, "SUBSYS_", 4, 4)};
    if (std::any_of(ids.begin(), ids.end(), [](const std::string& id) { return id.empty(); })) {
        return kOmbrixUndetermined;
    }
    // Tested first because four ids belong to both sets: a text made up of those alone counts as
    // the next generation.
    if (allIn(ids, next)) {
        return kOmbrixNextGeneration;
    }
    if (allIn(ids, earlier)) {
        return kOmbrixEarlierByPciIds;
    }
    return kOmbrixUndetermined;
}
