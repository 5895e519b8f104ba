#pragma once

#include "zqstring.h"

#include <cstdint>

namespace zqsrv {

class URL
{
public:
    String scheme;   // without ":"
    String user;     // of the user information before "@"
    String password; // after the user information's first ":"
    String host;
    uint32_t port = 0; // 0 when absent
    String path;
    String query;    // with its leading "?"
    String fragment; // with its leading "#"

    bool Parse(const char* text);
    // Path and query; "/" when the path is empty.
    String GetRequestPath() const;
    String ToString() const;

    static String Encode(const char* text);
    static bool NeedsEncoding(const char* text);
};

bool IsNumericIPv4Address(const char* text);
bool IsNumericIPv6Address(const char* text);

} // namespace zqsrv
