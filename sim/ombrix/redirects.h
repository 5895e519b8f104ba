#pragma once

#include "urihandler.h"

#include <map>
#include <mutex>
#include <string>

namespace ombrix {

// Resources that moved: every request for a moved URI is answered with 308 and a
// "Location" naming the new one, absolute ("https://" and the request's "Host") or
// as a path. URIs below a moved one stay where they are.
class Redirects : public UriHandler
{
public:
    void add(const std::string& from, const std::string& to, bool absolute);
    bool handle(HttpRequest& request, HttpResponse& response) override;

private:
    struct Target
    {
        std::string to;
        bool absolute = false;
    };
    std::mutex m_mutex;
    std::map<std::string, Target> m_targets;
};

} // namespace ombrix
