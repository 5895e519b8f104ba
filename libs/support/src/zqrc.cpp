/*
 * Turns numeric result codes into fixed English messages. Success is 0 and failures are negative,
 * so a code is negated to index a static table. The returned pointers refer to string literals,
 * which callers must neither free nor change.
 */
#include "zqrc.h"

namespace {
// Indexed by -code.
const char* const kTexts[] = {
    "No error.",
    "General failure.",
    "Invalid parameter.",
    "Invalid data format.",
    "Request is not supported.",
    "Driver is not installed.",
    "Server name is invalid.",
    "Can't connect to remote server.",
    "Access denied.",
    "Must use certificate credentials.",
    "Must use Smart Card credentials.",
    "Not connected.",
    "HTTP server returned error status.",
    "I/O error.",
    "Missing parameter.",
    "Conflicting options were specified.",
    "Invalid data.",
    "Invalid size.",
    "Buffer too small.",
    "Invalid algorithm.",
    "Invalid operation.",
    "Incorrect GCM tag.",
    "Incorrect signature.",
    "Incorrect password.",
    "Public and private keys doesn't match.",
    "Self-signed certificates can't be validated.",
    "Default certificates can't be validated.",
    "Can't validate certificate CA chain.",
    "Certificate has expired.",
    "Certificate has been revoked.",
    "Operation timed out.",
    "Canceled by user.",
    "Private key isn't available.",
    "Not found.",
    "End of file.",
    "Exception Caught.",
    "EncryptDecrypt Method Failed.",
    "AppId Not Found In Blob",
    "TPM NV_Define API Failed.",
    "TPM NV_Write API Failed.",
    "TPM GetCapability API Failed.",
    "Type Casting Failed",
    "Parse NV Blob Failed",
    "TPM No Free NV Slot left between NV_BEGIN and NV_END.",
    "TPM System IAK ReadPublic API Failed.",
    "TPM Sign API Failed.",
    "Encode to Base 64 failed.",
    "No free slot in Blob.",
    "TPM NV_READ API Failed.",
    "TPM HASH API Failed.",
    "VNIC Connect Failure, Enable VNIC and restart Server.",
    "Init Blob creation Failed.",
    "TPM Connect API Failed.",
    "AppId Present in TPM",
    "AppId Present in OMBRIX",
    "AppId already Registered",
    "Invalid Vital File Path.",
    "Vital File Read Failed.",
    "Vital File Write Failed.",
    "Vital File Open Failed.",
    "User with Insufficient Privileges.",
    "PHLWrite rate limit exceeded. Please try again after sometime.",
    "Inactive app account. Please active account using ReactivateAppToken.",
    "The app-token lock could not be taken.",
};
// Derived from the table itself, so the range test in GetErrorString follows the number of texts.
constexpr int kCount = static_cast<int>(sizeof(kTexts) / sizeof(kTexts[0]));
// Stops the build when a text is added or lost without this number being changed too. A dropped
// comma, for example, would join two literals and leave 63 entries, shifting the later messages.
static_assert(kCount == 64, "one text per code 0..-63");
} // namespace

const char* GetErrorString(int code)
{
    // Code -7 reads entry 7, while 1 and -64 both give "UNKNOWN". Testing before the negation also
    // keeps INT_MIN away from it, where negating would overflow.
    if (code > 0 || code <= -kCount) {
        return "UNKNOWN";
    }
    return kTexts[-code];
}
