#pragma once

// Result codes of the support library: 0 success, negative values failures.
// Every code has one fixed text (GetErrorString).
using ZQSRV_RC = int;

enum : int {
    ZQSRV_RC_Success = 0,
    ZQSRV_RC_GeneralFailure = -1,
    ZQSRV_RC_InvalidParameter = -2,
    ZQSRV_RC_InvalidDataFormat = -3,
    ZQSRV_RC_NotSupported = -4,
    ZQSRV_RC_DriverNotInstalled = -5,
    ZQSRV_RC_InvalidServerName = -6,
    ZQSRV_RC_CantConnect = -7,
    ZQSRV_RC_AccessDenied = -8,
    ZQSRV_RC_MustUseCertificate = -9,
    ZQSRV_RC_MustUseSmartCard = -10,
    ZQSRV_RC_NotConnected = -11,
    ZQSRV_RC_HttpErrorStatus = -12,
    ZQSRV_RC_IOError = -13,
    ZQSRV_RC_MissingParameter = -14,
    ZQSRV_RC_ConflictingOptions = -15,
    ZQSRV_RC_InvalidData = -16,
    ZQSRV_RC_InvalidSize = -17,
    ZQSRV_RC_BufferTooSmall = -18,
    ZQSRV_RC_InvalidAlgorithm = -19,
    ZQSRV_RC_InvalidOperation = -20,
    ZQSRV_RC_IncorrectGcmTag = -21,
    ZQSRV_RC_IncorrectSignature = -22,
    ZQSRV_RC_IncorrectPassword = -23,
    ZQSRV_RC_KeyMismatch = -24,
    ZQSRV_RC_SelfSignedCertificate = -25,
    ZQSRV_RC_DefaultCertificate = -26,
    ZQSRV_RC_CertificateChainInvalid = -27,
    ZQSRV_RC_CertificateExpired = -28,
    ZQSRV_RC_CertificateRevoked = -29,
    ZQSRV_RC_TimedOut = -30,
    ZQSRV_RC_Canceled = -31,
    ZQSRV_RC_NoPrivateKey = -32,
    ZQSRV_RC_NotFound = -33,
    ZQSRV_RC_EndOfFile = -34,
    ZQSRV_RC_ExceptionCaught = -35,
    ZQSRV_RC_EncryptDecryptFailed = -36,
    ZQSRV_RC_AppIdNotFoundInBlob = -37,
    ZQSRV_RC_ParseBlobFailed = -42,
    ZQSRV_RC_NoFreeSlotInBlob = -47,
    ZQSRV_RC_VnicConnectFailure = -50,
    ZQSRV_RC_AppIdPresentInTPM = -53,
    ZQSRV_RC_AppIdPresentInOMBRIX = -54,
    ZQSRV_RC_AppIdAlreadyRegistered = -55,
    ZQSRV_RC_InvalidVitalFilePath = -56,
    ZQSRV_RC_VitalFileReadFailed = -57,
    ZQSRV_RC_VitalFileWriteFailed = -58,
    ZQSRV_RC_VitalFileOpenFailed = -59,
    ZQSRV_RC_InsufficientPrivileges = -60,
    ZQSRV_RC_InactiveAppAccount = -62,
    // The app-token lock could not be taken: no token is read or renewed.
    ZQSRV_RC_AppTokenLockFailed = -63,
};

// The fixed text of a code; "UNKNOWN" for any value outside 0..-63.
const char* GetErrorString(int code);

namespace redfish {
inline const char* GetErrorString(int code)
{
    return ::GetErrorString(code);
}
} // namespace redfish
