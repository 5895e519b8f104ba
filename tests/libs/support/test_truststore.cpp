/*
 * Builds small certificate chains with the openssl command, serves them on loopback and checks
 * which of them an HTTPS client accepts under a given set of system anchors. A test first makes
 * roots and issued certificates in the fixture's directory and starts a server per leaf.
 * useSystem() then writes the chosen anchors and points SSL_CERT_FILE and SSL_CERT_DIR at them, so
 * it has to run before the requests that depend on them. get() reports the client's result code,
 * and held() looks into the current trust store to show which anchors have been loaded.
 */
#include "nuvtest.h"
#include "supporttest.h"
#include "zarovira.h"
#include "zqtruststore.h"

#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <string>
#include <vector>

using namespace zqsrv;
using supporttest::CertFiles;

namespace {

const char kConfig[] = "[req]\n"
                       "distinguished_name = dn\n"
                       "prompt = no\n"
                       "[dn]\n"
                       "CN = unused\n"
                       "[ca_id]\n"
                       "basicConstraints = critical,CA:TRUE\n"
                       "keyUsage = critical,keyCertSign,cRLSign\n"
                       "subjectKeyIdentifier = hash\n"
                       "authorityKeyIdentifier = keyid\n"
                       "[ca_noid]\n"
                       "basicConstraints = critical,CA:TRUE\n"
                       "keyUsage = critical,keyCertSign,cRLSign\n"
                       "subjectKeyIdentifier = none\n"
                       "authorityKeyIdentifier = none\n"
                       "[leaf_id]\n"
                       "basicConstraints = CA:FALSE\n"
                       "subjectAltName = IP:127.0.0.1\n"
                       "subjectKeyIdentifier = hash\n"
                       "authorityKeyIdentifier = keyid\n"
                       "[leaf_noid]\n"
                       "basicConstraints = CA:FALSE\n"
                       "subjectAltName = IP:127.0.0.1\n"
                       "subjectKeyIdentifier = none\n"
                       "authorityKeyIdentifier = none\n";

// System anchors in the bundle (SSL_CERT_FILE) and the hashed directory (SSL_CERT_DIR),
// made per case; no configured CA file exists.
class TrustStoreAnchors : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = nuvtest::root() + "/anchors";
        nuvtest::makeDirs(m_dir, 0700);
        // Written before any certificate is made, since both the req and the x509 commands read
        // this file.
        nuvtest::writeFile(m_dir + "/openssl.cnf", kConfig);
    }

    // A self-signed CA; the extensions section says whether it names its key.
    CertFiles makeRoot(const std::string& name, const std::string& commonName, const char* section)
    {
        // The name picks the files and commonName the subject, so two calls with different names
        // and one common name give two keys under the same subject.
        const CertFiles f{m_dir + "/" + name + ".pem", m_dir + "/" + name + ".key"};
        newKey({"-x509", "-days", "30", "-out", f.cert, "-keyout", f.key, "-subj", "/CN=" + commonName, "-extensions",
                section});
        return f;
    }

    // Issues in two steps: a request with a new key, then a certificate signed with the issuer's
    // key. The result can itself be passed as issuer, which is how a chain with an intermediate is
    // built.
    CertFiles makeIssued(const CertFiles& issuer, const std::string& name, const std::string& commonName,
                         const char* section)
    {
        const CertFiles f{m_dir + "/" + name + ".pem", m_dir + "/" + name + ".key"};
        const std::string csr = m_dir + "/" + name + ".csr";
        newKey({"-new", "-out", csr, "-keyout", f.key, "-subj", "/CN=" + commonName});
        // The extensions are given here through -extfile, as x509 -req does not take them over
        // from the request by default. The serial is incremented first, so the first certificate
        // issued in a test gets 101.
        supporttest::runOk({"openssl", "x509", "-req", "-in", csr, "-CA", issuer.cert, "-CAkey", issuer.key,
                            "-set_serial", std::to_string(++m_serial), "-days", "30", "-out", f.cert, "-extfile",
                            m_dir + "/openssl.cnf", "-extensions", section});
        return f;
    }

    // openssl req with a new P-256 key and this fixture's configuration.
    void newKey(std::vector<std::string> args)
    {
        const std::vector<std::string> common{"openssl", "req",      "-newkey",
                                              "ec",      "-pkeyopt", "ec_paramgen_curve:P-256",
                                              "-nodes",  "-config",  m_dir + "/openssl.cnf"};
        // The common part goes in front because the program and its subcommand must come first:
        // {"-new", ...} becomes openssl req -newkey ec ... -new. With -nodes the key is written
        // unencrypted, so nothing asks for a passphrase.
        args.insert(args.begin(), common.begin(), common.end());
        supporttest::runOk(args);
    }

    // The bundle holds the given certificates, the directory the others under hashed names.
    void useSystem(const std::vector<std::string>& bundle, const std::vector<std::string>& directory)
    {
        // A fresh number per call keeps anchors of an earlier call out of the new directory.
        const std::string base = m_dir + "/system-" + std::to_string(++m_systems);
        nuvtest::makeDirs(base + "-certs");
        // PEM blocks can simply be joined, and the order of the argument is the order in the file.
        // An empty list still leaves an existing, empty bundle.
        std::string pem;
        for (const std::string& cert : bundle) {
            pem += nuvtest::readFile(cert);
        }
        nuvtest::writeFile(base + "-bundle.pem", pem);
        int n = 0;
        for (const std::string& cert : directory) {
            nuvtest::writeFile(base + "-certs/anchor" + std::to_string(++n) + ".pem", nuvtest::readFile(cert));
        }
        // OpenSSL finds directory certificates by a hash of their subject, so anchor1.pem would
        // not be found without the links that rehash makes. Certificates of one subject share the
        // hash and differ in the number after it.
        if (!directory.empty()) {
            supporttest::runOk({"openssl", "rehash", base + "-certs"});
        }
        // The old object is destroyed first. In reset(new ...) alone the new one would be
        // constructed before the old destructor ran, and whatever that did to the variable would
        // come last.
        m_certFile.reset();
        m_certFile.reset(new nuvtest::ScopedEnv("SSL_CERT_FILE", (base + "-bundle.pem").c_str()));
        m_certDir.reset();
        m_certDir.reset(new nuvtest::ScopedEnv("SSL_CERT_DIR", (base + "-certs").c_str()));
    }

    static int get(int port)
    {
        // A client of its own per call, so that no connection of an earlier request can stand in
        // for a new handshake.
        HttpClient client;
        HttpRequest request = supporttest::request("GET", "/");
        HttpResponse reply;
        return supporttest::exchange(client, "https://127.0.0.1:" + std::to_string(port), request, reply);
    }

    // How many certificates of that common name the present store has taken in.
    static int held(const std::string& commonName)
    {
        // The shared pointer must outlive the loop: the object list and the certificates are
        // borrowed from the store and are not freed here.
        const std::shared_ptr<const crypto::TrustStore> trust = crypto::TrustStore::current();
        int n = 0;
        STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(trust->store());
        for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
            X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
            char name[256] = {};
            // An object may be a revocation list, which gives a null certificate, and a subject
            // without a common name gives -1; both are skipped.
            if (cert != nullptr &&
                X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, name, sizeof name) > 0 &&
                commonName == name) {
                ++n;
            }
        }
        return n;
    }

    std::string m_dir;
    // One counter for all issuers, so no two certificates issued in a test share a serial.
    int m_serial = 100;
    int m_systems = 0;
    std::unique_ptr<nuvtest::ScopedEnv> m_certFile;
    std::unique_ptr<nuvtest::ScopedEnv> m_certDir;
};

} // namespace

// A valid certificate with the anchor's subject but another key, that no key identifier
// tells apart, must not hide the anchor that signed the chain.
TEST_F(TrustStoreAnchors, ACertificateOfTheAnchorsSubjectUnderAnotherKeyHidesNoAnchor)
{
    const CertFiles root = makeRoot("root", "public-ca", "ca_id");
    // Same subject as the root but another key, so a lookup by subject finds both and the
    // signature has to decide.
    const CertFiles impostor = makeRoot("impostor", "public-ca", "ca_id");
    const CertFiles impostorNoId = makeRoot("impostor-noid", "public-ca", "ca_noid");
    const CertFiles leafNoId = makeIssued(root, "leaf-noid", "localhost", "leaf_noid");
    const CertFiles leafId = makeIssued(root, "leaf-id", "localhost", "leaf_id");
    const CertFiles intermediate = makeIssued(root, "intermediate", "public-sub-ca", "ca_noid");
    // Repeats the trick one level down: the subject of the real intermediate, issued by the
    // impostor root.
    const CertFiles impostorIntermediate = makeIssued(impostorNoId, "impostor-sub", "public-sub-ca", "ca_noid");
    const CertFiles underIntermediate = makeIssued(intermediate, "leaf-sub", "localhost", "leaf_noid");
    supporttest::OpensslServer plain(leafNoId, {"-www"});
    supporttest::OpensslServer named(leafId, {"-www"});
    supporttest::OpensslServer underSub(underIntermediate, {"-www"});
    const struct
    {
        const char* name;
        int port;
        std::vector<std::string> bundle;
        std::vector<std::string> directory;
        int rc;
    } rows[] = {
        {"a leaf that names no key, the impostor names its own", plain.port(), {root.cert}, {impostor.cert}, 0},
        {"a leaf that names its issuer's key, the impostor names none",
         named.port(),
         {root.cert},
         {impostorNoId.cert},
         0},
        {"an intermediate of the directory that names no key",
         underSub.port(),
         {root.cert},
         {intermediate.cert, impostorNoId.cert},
         0},
        {"an intermediate of the bundle behind an impostor intermediate",
         underSub.port(),
         {intermediate.cert, root.cert},
         {impostorIntermediate.cert, impostorNoId.cert},
         0},
        {"the anchor beside the impostor in the directory", plain.port(), {}, {impostor.cert, root.cert}, 0},
        {"the impostor alone", plain.port(), {}, {impostor.cert}, ZQSRV_RC_CantConnect},
    };
    // The servers keep running through all rows; what changes is the set of anchors the client
    // sees.
    for (const auto& row : rows) {
        useSystem(row.bundle, row.directory);
        nuvtest::SyslogCapture log;
        EXPECT_EQ(get(row.port), row.rc) << row.name << log.text();
        // The store keeps what it found: a second chain is judged as the first.
        EXPECT_EQ(get(row.port), row.rc) << row.name << " (again)" << log.text();
        // The impostor is found by subject but its key does not verify the leaf, so the log must
        // name the signature and not a missing issuer.
        if (row.rc != 0) {
            EXPECT_NE(log.text().find("certificate signature failure"), std::string::npos) << row.name << log.text();
        }
    }
}

// The directory's anchor answers without the bundle being read; a chain that the
// directory cannot anchor reads it then.
TEST_F(TrustStoreAnchors, TheBundleIsReadOnlyForAnIssuerTheDirectoryLacks)
{
    const CertFiles directoryCa = makeRoot("directory-ca", "directory-ca", "ca_id");
    const CertFiles bundleCa = makeRoot("bundle-ca", "bundle-ca", "ca_id");
    supporttest::OpensslServer fromDirectory(makeIssued(directoryCa, "a", "localhost", "leaf_id"), {"-www"});
    supporttest::OpensslServer fromBundle(makeIssued(bundleCa, "b", "localhost", "leaf_id"), {"-www"});
    useSystem({bundleCa.cert}, {directoryCa.cert});

    EXPECT_EQ(get(fromDirectory.port()), 0);
    // The second request must not add the anchor again, which the count of 1 below confirms.
    EXPECT_EQ(get(fromDirectory.port()), 0);
    EXPECT_EQ(held("directory-ca"), 1);
    EXPECT_EQ(held("bundle-ca"), 0) << "the bundle was read though the directory answered";

    // The store now has to go on to the bundle, and the count rises from 0 to 1.
    EXPECT_EQ(get(fromBundle.port()), 0);
    EXPECT_EQ(held("bundle-ca"), 1);
}
