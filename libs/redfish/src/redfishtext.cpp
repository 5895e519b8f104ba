#include "redfishtext.h"

namespace redfish {
namespace text {

bool IsAbsoluteLocation(const zqsrv::String& location)
{
    const uint32_t slash = location.Find('/');
    return slash != zqsrv::String::npos && slash + 1 < location.Length() && location[slash + 1] == '/';
}

zqsrv::String AbsoluteLocationPath(const zqsrv::String& location)
{
    if (!IsAbsoluteLocation(location)) {
        return zqsrv::String();
    }
    const uint32_t path = location.Find('/', location.Find('/') + 2);
    return path == zqsrv::String::npos ? zqsrv::String() : location.Mid(path);
}

zqsrv::String MaskUriCredentials(const zqsrv::String& uri)
{
    const uint32_t scheme = uri.Find("://");
    if (scheme == zqsrv::String::npos) {
        return uri;
    }
    const uint32_t authorityEnd = uri.FindOneOf("/?#", scheme + 3);
    const uint32_t at = uri.ReverseFind('@', authorityEnd == zqsrv::String::npos ? uri.Length() : authorityEnd);
    if (at == zqsrv::String::npos || at < scheme + 3) {
        return uri;
    }
    return uri.Mid(0, scheme + 3) + uri.Mid(at + 1);
}

void AppendJsonStringContent(zqsrv::String& out, const char* text)
{
    for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
        case '"':
            out.Append("\\\"");
            break;
        case '\\':
            out.Append("\\\\");
            break;
        case '\b':
            out.Append("\\b");
            break;
        case '\f':
            out.Append("\\f");
            break;
        case '\n':
            out.Append("\\n");
            break;
        case '\r':
            out.Append("\\r");
            break;
        case '\t':
            out.Append("\\t");
            break;
        default:
            if (c < 0x20) {
                out.AppendFormat("\\u%04x", c);
            } else {
                out.AppendChar(static_cast<char>(c));
            }
        }
    }
}

} // namespace text
} // namespace redfish
