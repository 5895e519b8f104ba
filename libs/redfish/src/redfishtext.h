#pragma once

#include "zqstring.h"

// Text rules of the Redfish client.
namespace redfish {
namespace text {

// A location whose first "/" is directly followed by a second one (as after a
// scheme and its colon).
bool IsAbsoluteLocation(const zqsrv::String& location);
// The path of an absolute location: the part from the first "/" after the "//";
// empty when there is none.
zqsrv::String AbsoluteLocationPath(const zqsrv::String& location);
// "https://user:password@host/..." without the user information, for logs.
zqsrv::String MaskUriCredentials(const zqsrv::String& uri);
// The text as the content of a JSON string (quotation mark, reverse solidus
// and control characters escaped).
void AppendJsonStringContent(zqsrv::String& out, const char* text);

} // namespace text
} // namespace redfish
