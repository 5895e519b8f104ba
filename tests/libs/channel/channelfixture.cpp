/*
 * Runs the simulated controller for the channel tests and lets them steer and observe it. startSim
 * has to come first, because control and the helpers built on it talk to the simulator it creates.
 * Faults, scenarios and certificate changes go out as JSON requests, and packets() reads the
 * controller's log from a mark that moves with each reading. Library messages reach a list through
 * a log sink, both under one mutex.
 */
#include "channelfixture.h"

#include "tunl.h"
#include "wirebytes.h"
#include "zqdebuglog.h"
#include "zqlog.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

namespace channeltest {

namespace {
const char* const kDebugLog = "/tmp/channel.debug.log";
}

Json::Value parseJson(const std::string& text)
{
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    Json::Value v;
    std::string err;
    if (!r->parse(text.data(), text.data() + text.size(), &v, &err)) {
        throw std::runtime_error("not JSON: " + text);
    }
    return v;
}

namespace {

// The text a PEM writer puts into a memory BIO.
template <class F> std::string pem(F write)
{
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    // The data pointer is into the BIO's own memory, so the text is copied out before the BIO is
    // freed.
    std::string out(data, static_cast<size_t>(n));
    BIO_free(bio);
    return out;
}

// With a null issuer the certificate names itself as issuer, and the caller passes its own key as
// issuerKey, which makes it self-signed.
X509* signedBy(const std::string& commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey)
{
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
    // X.509 counts versions from zero, so 2 means version 3.
    X509_set_version(cert, 2);
    // Valid from a minute ago, so a slightly slower clock on the checking side does not find it
    // not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert, X509_get_subject_name(issuer != nullptr ? issuer : cert));
    // The signature covers the fields above, so signing comes last.
    X509_sign(cert, issuerKey, EVP_sha384());
    return cert;
}

} // namespace

ClientCert makeClientCert(const std::string& caCertFile, const std::string& caKeyFile, const std::string& commonName)
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384");
    X509* ca = nullptr;
    EVP_PKEY* caKey = nullptr;
    if (caCertFile.empty()) {
        caKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384");
        ca = signedBy("Untrusted test CA", caKey, nullptr, caKey);
    } else {
        const std::string certText = nuvtest::readFile(caCertFile);
        const std::string keyText = nuvtest::readFile(caKeyFile);
        BIO* b1 = BIO_new_mem_buf(certText.data(), static_cast<int>(certText.size()));
        BIO* b2 = BIO_new_mem_buf(keyText.data(), static_cast<int>(keyText.size()));
        ca = PEM_read_bio_X509(b1, nullptr, nullptr, nullptr);
        caKey = PEM_read_bio_PrivateKey(b2, nullptr, nullptr, nullptr);
        BIO_free(b1);
        BIO_free(b2);
    }
    // The PEM readers return null for text they cannot parse, so a bad CA file ends here and not
    // inside signedBy.
    if (key == nullptr || ca == nullptr || caKey == nullptr) {
        throw std::runtime_error("cannot make a client certificate");
    }
    X509* cert = signedBy(commonName, key, ca, caKey);
    ClientCert out{pem([cert](BIO* b) { PEM_write_bio_X509(b, cert); }),
                   pem([key](BIO* b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); })};
    X509_free(cert);
    X509_free(ca);
    EVP_PKEY_free(caKey);
    EVP_PKEY_free(key);
    return out;
}

Library::Library()
{
    TunlInitialize(nullptr);
}

Library::~Library()
{
    TunlTerminate();
}

std::vector<uint8_t> packet(uint16_t command, size_t length)
{
    std::vector<uint8_t> p(length < 8 ? 8 : length, 0);
    // The header takes the length as asked even when the buffer is larger: a length of 4 gives 8
    // bytes whose header says 4.
    tunlwire::putHeader(p.data(), static_cast<uint16_t>(length), 0x1234, command, 0);
    return p;
}

ChannelTest::ChannelTest()
{
    zqsrv::SetLogSink([this](int level, const std::string& text) {
        std::lock_guard<std::mutex> lock(m_messagesMutex);
        m_messages.emplace_back(level, text);
    });
    nuvtest::makeDirs(nuvtest::path("/tmp"));
    zqsrv::EnableDebugLog(nullptr, kDebugLog, nullptr);
}

ChannelTest::~ChannelTest()
{
    // The sink holds this object's address, so it is removed before the message list and its mutex
    // are destroyed.
    zqsrv::ResetDebugLog();
    zqsrv::SetLogSink(nullptr);
}

void ChannelTest::SetUp()
{
    if (!nuvtest::OmbrixSim::hasDeviceSupport()) {
        GTEST_SKIP() << "the simulator was built without device files or /dev/fuse is missing";
    }
}

nuvtest::OmbrixSim& ChannelTest::startSim(int devices, const std::vector<std::string>& extra,
                                          const std::string& stateDir)
{
    nuvtest::OmbrixSim::Options o;
    o.devices = devices;
    o.stateDir = stateDir;
    o.args = {"--device-handler", "channel"};
    o.args.insert(o.args.end(), extra.begin(), extra.end());
    // The old simulator goes first; assigning directly would build the new one while the old one
    // still ran, perhaps on the same state directory.
    m_sim.reset();
    m_sim = std::make_unique<nuvtest::OmbrixSim>(o);
    m_sim->installCaFile();
    // The new simulator's log is read from its beginning.
    m_logSeen = 0;
    return *m_sim;
}

void ChannelTest::killSim()
{
    m_sim->kill();
}

Json::Value ChannelTest::control(const std::string& json)
{
    return parseJson(m_sim->control(json));
}

void ChannelTest::scenario(const std::string& members)
{
    // The members are pasted in as they are, so callers pass name and value pairs without the
    // outer braces, such as "generation":6.
    control("{\"cmd\":\"channel-scenario\"," + members + "}");
}

void ChannelTest::fault(const std::string& members)
{
    control("{\"cmd\":\"channel-fault\"," + members + "}");
}

void ChannelTest::certificate(const std::string& kind)
{
    control("{\"cmd\":\"channel-certificate\",\"kind\":" + nuvtest::jsonQuote(kind) + "}");
}

Json::Value ChannelTest::packets()
{
    const Json::Value reply = control("{\"cmd\":\"channel-log\",\"since\":" + std::to_string(m_logSeen) + "}");
    const Json::Value& entries = reply["entries"];
    if (!entries.empty()) {
        // The mark becomes the last entry's number; an empty reply leaves it alone. Tests also
        // call packets() just to discard earlier traffic.
        m_logSeen = entries[entries.size() - 1]["seq"].asUInt64();
    }
    return entries;
}

std::vector<Json::Value> ChannelTest::packetsOf(const Json::Value& all, int command) const
{
    std::vector<Json::Value> out;
    for (const auto& e : all) {
        if (e["command"].asInt() == command) {
            out.push_back(e);
        }
    }
    return out;
}

std::vector<std::pair<int, std::string>> ChannelTest::messages() const
{
    std::lock_guard<std::mutex> lock(m_messagesMutex);
    // Callers get a copy, so hasMessage can search it without holding the lock.
    return m_messages;
}

bool ChannelTest::hasMessage(int level, const std::string& part) const
{
    for (const auto& m : messages()) {
        if (m.first == level && m.second.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string ChannelTest::debugLog() const
{
    return nuvtest::readFile(nuvtest::path(kDebugLog));
}

} // namespace channeltest
