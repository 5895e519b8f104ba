// The controller's component repository over HTTPS: GET "/fwrepo/<name>" answers the
// file "repository/<name>" of the state directory (the one the channel's repository
// command serves), streamed with its length, or in chunks when a fault asks for them.
#include "fileutil.h"
#include "simulator.h"
#include "urihandler.h"

#include <sys/stat.h>

#include <cctype>

namespace ombrix {

namespace {

const char kPrefix[] = "/fwrepo/";
const char kAllow[] = "GET, HEAD"; // the repository is read only

// %XX sequences decoded; false for a broken one.
bool percentDecode(const std::string& in, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        if (i + 2 >= in.size() || !std::isxdigit(static_cast<unsigned char>(in[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(in[i + 2]))) {
            return false;
        }
        out += static_cast<char>(std::stoi(in.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    return true;
}

class FwRepoHandler : public UriHandler
{
public:
    explicit FwRepoHandler(std::string directory) : m_directory(std::move(directory)) {}

    bool handle(HttpRequest& req, HttpResponse& resp) override
    {
        if (req.method != "GET" && req.method != "HEAD") {
            resp.setNotAllowed(req.method, req.path, kAllow);
            return true;
        }
        const std::string target = req.target.substr(0, req.target.find('?'));
        std::string name;
        struct stat st = {};
        if (target.compare(0, sizeof(kPrefix) - 1, kPrefix) != 0 ||
            !percentDecode(target.substr(sizeof(kPrefix) - 1), name) || !isPlainFileName(name) ||
            ::stat((m_directory + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            resp.setError(404, "ResourceMissingAtURI", "The component " + target + " was not found.");
            return true;
        }
        resp.status = 200;
        setHeader(resp.headers, "Content-Type", "application/octet-stream");
        setHeader(resp.headers, "Allow", kAllow);
        resp.bodyFile = m_directory + "/" + name;
        resp.bodyFileSize = static_cast<uint64_t>(st.st_size);
        return true;
    }

private:
    std::string m_directory;
};

SimSlices::Registrar registrar("fwrepo", [](Simulator& sim) {
    sim.redfish().addHandler("/fwrepo", std::make_shared<FwRepoHandler>(sim.options().stateDir + "/repository"));
});

} // namespace

} // namespace ombrix
