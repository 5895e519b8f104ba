#pragma once

#include <functional>
#include <string>

// Seam in front of the system log, so tests can read what the program sends there.
// The text is always passed as data behind "%s", never as the format. While NUV_ROOT
// is set, messages go to the datagram socket NUV_ROOT/dev/log instead of the host's, on
// one socket the process keeps (thread-safe; close() ends it).
class CSyslog
{
public:
    using Sink = std::function<void(int priority, const std::string& text)>;

    static void open(const char* ident, int option, int facility);
    static void close();
    static void send(int priority, const std::string& text);

    // Replaces the destination (nullptr restores the real system log).
    static void setSink(Sink sink);
};
