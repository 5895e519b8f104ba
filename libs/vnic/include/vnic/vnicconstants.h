#pragma once

// The read-only texts that the virtual-NIC, app-token and TPM units share.
namespace Ombrix {
namespace VNIC {

// Authorisation name of the TPM-resident store variant, which this build does not contain.
inline constexpr const char kNVIndexAuthName[] = "ZqxAppTokenNVAuth1";

// This program's host app id; its last four characters choose its vital directory.
inline constexpr const char kProgramHostAppId[] = "51e7a7c2-ad22-6a05-d5ee-c0fe7cf181b0";

// The app-token record and its file.
inline constexpr const char kRecordHeader[] = "ZQX_VNIC_HDR";
inline constexpr const char kRecordTrailer[] = "ZQX_VNIC_TRL";
inline constexpr const char kRecordVersion[] = "01";
// The marker of the pending area that may follow the record (see AppTokenFixedBlob).
inline constexpr const char kPendingMarker[] = "ZQX_VNIC_PND";
inline constexpr const char kAppTokenFileName[] = "AppToken.dat";

// Log modules.
inline constexpr const char kModuleVnic[] = "VNIC";
inline constexpr const char kModuleRequestHandler[] = "TPMRequestHandler";
inline constexpr const char kModuleTpmUtility[] = "TPMUtility";
inline constexpr const char kModuleFileStore[] = "TPMUtilityCFGImpl";
inline constexpr const char kModuleFixedBlob[] = "AppTokenFixedBlob";
inline constexpr const char kModuleNVStore[] = "TPMUtilityNVImpl";
inline constexpr const char kModuleUtil[] = "UTIL";

// The server name that selects the virtual-NIC transport of a Redfish client.
inline constexpr const char kVnicServerName[] = "vnic:";

// The service root and the path to the controller generation in it.
inline constexpr const char kServiceRoot[] = "/redfish/v1";
inline constexpr const char kOem[] = "Oem";
inline constexpr const char kZqx[] = "Zqx";
inline constexpr const char kMoniker[] = "Moniker";
inline constexpr const char kProdGen[] = "PRODGEN";

// Application accounts.
inline constexpr const char kAppAccounts[] = "/redfish/v1/AccountService/Oem/Zqx/AppAccounts/";
inline constexpr const char kRecreateAction[] = "/Actions/ZqxOmbrixAppAccount.RecreateAccount/";
inline constexpr const char kAppTokenHeader[] = "X-Auth-AppToken";

// Keys of a Redfish error reply.
inline constexpr const char kError[] = "error";
inline constexpr const char kExtendedInfo[] = "@Message.ExtendedInfo";
inline constexpr const char kMessageArgs[] = "MessageArgs";

// The app-token login.
inline constexpr const char kSessions[] = "/redfish/v1/SessionService/Sessions/";
inline constexpr const char kDigestNone[] = "None";
inline constexpr const char kEmptySignature[] = "";

inline constexpr const char kDigestSha256[] = "SHA256";

} // namespace VNIC
} // namespace Ombrix
