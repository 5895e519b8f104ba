#pragma once

// Names and patterns shared by several parts of the program. Values are used exactly
// as they stand; the patterns are searched anywhere in a text.
namespace NuvConstants {

// Default staging directory name, joined to a base directory.
constexpr char StagingDirectoryName[] = "stagingdirectory";
// Prefix of the installation tree.
constexpr char InstallPrefix[] = "/opt/nuv/";
// An http(s) address with a user and a password before "@".
constexpr char CredentialPattern[] = "htt[ps]+://.*:.*@.*";
// Stands in place of the user-info of a masked address.
constexpr char CredentialMask[] = "<********>";
// First group: the product name in the system-information text of "dmidecode -t 1".
constexpr char ProductNamePattern[] = "Product Name: *(.+)";
// The server generation label within a product name.
constexpr char GenerationPattern[] = "(Kyr\\s*\\d+)";

} // namespace NuvConstants
