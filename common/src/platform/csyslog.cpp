#include "csyslog.h"

#include <mutex>
#include <syslog.h>

namespace {
std::mutex& sinkMutex()
{
    static std::mutex m;
    return m;
}
CSyslog::Sink& sinkSlot()
{
    static CSyslog::Sink s;
    return s;
}
} // namespace

void CSyslog::open(const char* ident, int option, int facility)
{
    ::openlog(ident, option, facility);
}

void CSyslog::close()
{
    ::closelog();
}

void CSyslog::send(int priority, const std::string& text)
{
    Sink sink;
    {
        std::lock_guard<std::mutex> lock(sinkMutex());
        sink = sinkSlot();
    }
    if (sink) {
        sink(priority, text);
        return;
    }
    ::syslog(priority, "%s", text.c_str());
}

void CSyslog::setSink(Sink sink)
{
    std::lock_guard<std::mutex> lock(sinkMutex());
    sinkSlot() = std::move(sink);
}
