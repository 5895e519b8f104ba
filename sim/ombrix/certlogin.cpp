/*
 * Opens a session for a client that identifies itself with a TLS certificate instead of a
 * password. A GET of the login page takes the common name from the certificate's subject, looks
 * for an account of that name and returns the session's token and location in headers. The
 * registrar at the end attaches the handler to the simulator, along with control commands that
 * switch the asking for client certificates and issue certificates to log in with.
 */
#include "certlogin.h"

#include "sessionhandler.h"
#include "simulator.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace ombrix {

const char* const CertLoginHandler::kPath = "/html/login_cert.html";

namespace {

// Plain file names only: the certificate files land in the state directory.
bool plainName(const std::string& name)
{
    // Slashes are outside the allowed set and a leading dot is refused, so neither a path nor ".."
    // gets through.
    return !name.empty() && name[0] != '.' && name.size() <= 64 &&
           std::all_of(name.begin(), name.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '_' || c == '-'; });
}

} // namespace

CertLoginHandler::CertLoginHandler(SessionStore& sessions) : m_sessions(sessions) {}

// Expects the slash-separated form: in "/C=DE/CN=admin/O=x" the mark is at 5 and the next slash at
// 14, which leaves the 5 characters "admin". The first CN counts, and a slash inside the name
// would end it early.
std::string CertLoginHandler::commonName(const std::string& subject)
{
    const size_t cn = subject.find("/CN=");
    if (cn == std::string::npos) {
        return std::string();
    }
    const size_t end = subject.find('/', cn + 4);
    return subject.substr(cn + 4, end == std::string::npos ? std::string::npos : end - cn - 4);
}

bool CertLoginHandler::handle(HttpRequest& req, HttpResponse& resp)
{
    if (req.path != kPath) {
        return false;
    }
    if (req.method != "GET") {
        resp.setNotAllowed(req.method, req.path, "GET");
        return true;
    }
    const std::string user = commonName(req.clientCertSubject);
    const std::vector<std::string> accounts = m_sessions.accountNames();
    // A missing certificate, a subject without a CN and a name without an account all get the same
    // 401.
    if (user.empty() || std::find(accounts.begin(), accounts.end(), user) == accounts.end()) {
        resp.setError(401, "ResourceAtUriUnauthorized", "A verified client certificate of an account is required.");
        return true;
    }
    SessionStore::Session s;
    if (!m_sessions.open(user, s)) {
        SessionHandler::refuseOverLimit(resp);
        return true;
    }
    // Written back into the caller's request, so code that runs after this handler sees the new
    // user and session.
    req.user = user;
    req.sessionId = s.id;
    // Only the Location header shows the id in upper case; the session and req.sessionId keep the
    // original spelling.
    std::string shownId = s.id;
    std::transform(shownId.begin(), shownId.end(), shownId.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    resp.status = 200;
    resp.body = "<html><body>Logged in</body></html>\n";
    setHeader(resp.headers, "Content-Type", "text/html");
    setHeader(resp.headers, "X-Auth-Token", s.token);
    setHeader(resp.headers, "Location", std::string(SessionHandler::kCollection) + "/" + shownId + "/");
    return true;
}

// Registration happens when this static object is constructed. The commands keep a reference to
// the simulator, which must outlive them.
static SimSlices::Registrar registrar("certlogin", [](Simulator& sim) {
    sim.redfish().addHandler(CertLoginHandler::kPath, std::make_shared<CertLoginHandler>(sim.sessions()));
    sim.control().addCommand("cert-login", [&sim](const Json::Value& req) {
        // Strings and numbers are refused, as is a missing member, so the setting never changes by
        // JSON conversion.
        if (!req["enabled"].isBool()) {
            throw std::runtime_error("\"enabled\" must be true or false");
        }
        sim.tls().setRequestClientCertificates(req["enabled"].asBool());
        return Json::Value(Json::objectValue);
    });
    sim.control().addCommand("client-cert", [&sim](const Json::Value& req) {
        const std::string name = req["name"].asString();
        if (!plainName(name)) {
            throw std::runtime_error("\"name\" must be a plain file name");
        }
        TlsMaterial::KeyKind kind = TlsMaterial::KeyKind::P384;
        if (req.isMember("keyType") && !TlsMaterial::parseKeyKind(req["keyType"].asString(), kind)) {
            throw std::runtime_error("\"keyType\" must be p384 or rsa");
        }
        // The name doubles as the common name by default, so a certificate named after an account
        // can log in to it. Only name has to pass plainName.
        const std::string cn = req.isMember("cn") ? req["cn"].asString() : name;
        std::string cert;
        std::string key;
        // Without "selfSigned" the value is null, which reads as false.
        sim.tls().issueClientCertificate(name, cn, kind, req["selfSigned"].asBool(), cert, key);
        Json::Value out(Json::objectValue);
        out["cert"] = cert;
        out["key"] = key;
        return out;
    });
});

} // namespace ombrix
