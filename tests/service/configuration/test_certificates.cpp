// "ADDCERTIFICATE", "CLEARCERTIFICATE" and "CLEAROMBRIXCREDS" run by the installed program
// against the simulated controller: the certificate login is tested over the host
// channel, whose security handshake signs with the client certificate's key.
#include "configtest.h"

#include "golden.h"
#include "jsontext.h"
#include "nuvtest.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>

using configtest::Host;

namespace {

const char kNotPresent[] = "The file %s is not present in the provided location\n";
const char kUnsupported[] =
    "Adding certificates is supported only for Ombrix 5 with version greater than or equal to 2.10\n";
const char kUnsuccessful[] = "Ombrix connection was unsuccessful. Try again or verify Ombrix is in CAC mode and that "
                             "this certificate has been imported\n";
const char kLoginDataNeeded[] =
    "Communication to Ombrix failed. If Ombrix is configured in any of the higher security modes, then use nuv -set "
    "ombrixusername=<username> ombrixpassword=<password> to set the Ombrix credentials. If Ombrix is in CAC mode, then "
    "use nuv -addcertificate <path_to_certificate_file> to set the certificate details\n";
const char kStored[] =
    "Successfully connected to Ombrix. Use the command nuv -clearcertificate to clear stored Ombrix certificate.\n";

std::string notPresent(const std::string& path)
{
    char text[512];
    std::snprintf(text, sizeof(text), kNotPresent, path.c_str());
    return text;
}

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

Json::Value record()
{
    return nuvtest::parseJson(nuvtest::readFile(configtest::recordPath()));
}

struct Certificate
{
    std::string cert;
    std::string key;
};

// A client certificate of the simulator: issued by its CA for the account, or self-signed.
Certificate clientCertificate(const Host& host, const std::string& name, bool selfSigned)
{
    const Json::Value made = nuvtest::parseJson(
        host.sim().control(R"({"cmd":"client-cert","name":")" + name + R"(","cn":")" + host.sim().userName() +
                           R"(","selfSigned":)" + (selfSigned ? "true" : "false") + "}"));
    return {made["cert"].asString(), made["key"].asString()};
}

// The key file again, encrypted under the pass phrase, as an administrator keeps it.
std::string encryptedKey(const std::string& keyFile, const std::string& passPhrase)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_file(keyFile.c_str(), "r"), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
    const std::string out = keyFile + ".enc";
    std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(out.c_str(), "w"), BIO_free);
    if (!key || !file ||
        PEM_write_bio_PKCS8PrivateKey(file.get(), key.get(), EVP_aes_256_cbc(), nullptr, 0, nullptr,
                                      const_cast<char*>(passPhrase.c_str())) != 1) {
        throw std::runtime_error("cannot encrypt " + keyFile);
    }
    return out;
}

} // namespace

// Generation 5 takes certificates from firmware 2.10 on, generation 6 always; the next
// generation, reached over the virtual NIC, is refused with a log entry only.
TEST(AddCertificateCommand, TheControllerFirmwareDecidesWhetherItIsOffered)
{
    const std::string certificate = nuvtest::path("/certs/client.pem");
    nuvtest::writeFile(certificate, "not read before the key is asked for");
    const std::string missingKey = nuvtest::path("/certs/none.key");
    {
        const Host host;
        host.giveAppAccount();
        const nuvtest::E2eHost::Run run = host.run({"-addcertificate", certificate});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.console, "");
        EXPECT_NE(run.log.find("[ERROR]"), std::string::npos);
        EXPECT_NE(run.log.find("Failed to get Ombrix version"), std::string::npos) << run.log;
    }
    if (!nuvtest::E2eHost::canServeChannel()) {
        GTEST_SKIP() << "no channel devices on this machine";
    }
    const Host host(configtest::channelOptions(5, 3));
    struct Row
    {
        int generation;
        int major;
        int minor;
        bool allowed;
    } rows[] = {{5, 2, 10, true}, {5, 2, 9, false}, {5, 3, 0, true}, {6, 1, 0, true}};
    for (const Row& row : rows) {
        const std::string name =
            std::to_string(row.generation) + " at " + std::to_string(row.major) + "." + std::to_string(row.minor);
        host.sim().control(R"({"cmd":"channel-scenario","generation":)" + std::to_string(row.generation) +
                           R"(,"major":)" + std::to_string(row.major) + R"(,"minor":)" + std::to_string(row.minor) +
                           "}");
        const nuvtest::E2eHost::Run run = host.run({"-addcertificate", certificate}, missingKey + "\n");
        EXPECT_EQ(run.exitCode, 1) << name;
        EXPECT_TRUE(endsWith(run.console, row.allowed ? "Enter private key path :\n\n" + notPresent(missingKey)
                                                      : std::string(kUnsupported)))
            << name << "\n"
            << run.console;
    }
}

// With credentials stored, a certificate is stored only when the controller takes a
// login with it alone; its key's pass phrase is stored encrypted and shown nowhere.
TEST(AddCertificateCommand, StoresACertificateOnlyAfterALoginWithItAlone)
{
    if (!nuvtest::E2eHost::canServeChannel()) {
        GTEST_SKIP() << "no channel devices on this machine";
    }
    // Above the production state the controller takes logins only on a secured channel.
    const Host host(configtest::channelOptions(5, 4));
    host.storeCredentials();
    const std::string passPhrase = "Pass-Phrase-of-the-key-7731";
    const Certificate good = clientCertificate(host, "admin", false);
    const std::string lockedKey = encryptedKey(good.key, passPhrase);
    const Certificate stranger = clientCertificate(host, "stranger", true);
    struct Row
    {
        const char* name;
        std::string certificate;
        std::string input;
        int exitCode;
        std::string console; // its end, or the golden file's name
        std::string storedKey;
    } rows[] = {
        {"an encrypted key, its pass phrase asked for", good.cert,
         "  " + lockedKey + "  \nOh YES, it has\n" + passPhrase + "\n", 0, "addcertificate-stored.txt", lockedKey},
        {"a certificate the controller does not know", stranger.cert, stranger.key + "\nno\n", 1, kUnsuccessful,
         lockedKey},
        {"the encrypted key without its pass phrase", good.cert, lockedKey + "\nNo\n", 1, kUnsuccessful, lockedKey},
        {"a plain key", good.cert, good.key + "\n\n", 0, kStored, good.key},
        {"a missing key", good.cert, good.key + ".gone\nyes\n", 1, notPresent(good.key + ".gone"), good.key},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const nuvtest::E2eHost::Run run = host.run({"-addcertificate", row.certificate}, row.input);
        EXPECT_EQ(run.exitCode, row.exitCode) << run.console << run.log;
        if (endsWith(row.console, ".txt")) {
            EXPECT_TRUE(nuvtest::matchesGolden(configtest::golden(row.console), run.console));
        } else {
            EXPECT_TRUE(endsWith(run.console, row.console)) << run.console;
        }
        const Json::Value stored = record();
        EXPECT_EQ(stored["certificatepath"].asString(), good.cert);
        EXPECT_EQ(stored["privatekeypath"].asString(), row.storedKey);
        EXPECT_EQ(stored["username"].asString(), host.sim().userName()) << "the credentials stay";
        EXPECT_EQ(configtest::whereShown(host, run, passPhrase), "");
        EXPECT_EQ(configtest::whereShown(host, run, host.sim().password()), "");
    }
    EXPECT_EQ(nuvtest::readFile(configtest::recordPath()).find(passPhrase), std::string::npos);

    // The key file goes with the last kind of login data.
    const struct
    {
        const char* command;
        const char* console;
        bool keyFileStays;
    } clears[] = {
        {"-clearcertificate", "Removed Ombrix certificate details from database.\n", true},
        {"-clearombrixcreds", "Removed Ombrix credentials from database.\n", false},
    };
    for (const auto& clear : clears) {
        const nuvtest::E2eHost::Run run = host.run({clear.command});
        EXPECT_EQ(run.exitCode, 0) << clear.command << run.log;
        EXPECT_TRUE(endsWith(run.console, clear.console)) << clear.command << "\n" << run.console;
        EXPECT_EQ(nuvtest::exists(configtest::keyFilePath()), clear.keyFileStays) << clear.command;
    }
    const Json::Value cleared = record();
    for (const char* member : {"username", "password", "certificatepath", "privatekeypath", "privatekeypassword"}) {
        EXPECT_EQ(cleared[member].asString(), "") << member;
    }
}

// Nothing stored, a request in progress, and a request that is only staged.
TEST(ClearLoginDataCommands, FollowTheRecordAndTheRequestState)
{
    const Host host;
    host.giveAppAccount();
    struct Row
    {
        const char* command;
        const char* refusal;
        const char* removed;
    } commands[] = {
        {"-clearcertificate", "certificates", "Removed Ombrix certificate details from database.\n"},
        {"-CLEAROMBRIXCREDS", "credentials", "Removed Ombrix credentials from database.\n"},
    };
    // Nothing stored yet: the record the start-up leaves holds no login data to keep.
    for (const Row& command : commands) {
        const nuvtest::E2eHost::Run run = host.run({command.command});
        EXPECT_EQ(run.exitCode, 0) << command.command << ": nothing stored";
        EXPECT_TRUE(endsWith(run.console, command.removed)) << run.console;
    }
    host.storeCredentials();
    // A certificate stored beside them, as a host of an earlier generation keeps one.
    Json::Value both = record();
    both["certificatepath"] = nuvtest::path("/certs/client.pem");
    both["privatekeypath"] = nuvtest::path("/certs/client.key");
    nuvtest::writeFile(configtest::recordPath(), nuvtest::compactJson(both), 0600);
    const Json::Value before = record();
    const std::string settings = nuvtest::path("/opt/nuv/vital/CNUVSettingsData.json");
    const auto setState = [&](const std::string& state) {
        Json::Value local = nuvtest::parseJson(nuvtest::readFile(settings));
        local["RequestStatus"] = state;
        nuvtest::writeFile(settings, nuvtest::compactJson(local), 0600);
    };
    for (const char* state : {"Installing", "staging", "ACTIVATING"}) {
        setState(state);
        for (const Row& command : commands) {
            const nuvtest::E2eHost::Run run = host.run({command.command});
            EXPECT_EQ(run.exitCode, 1) << command.command << " " << state;
            EXPECT_TRUE(endsWith(run.console, std::string("Current deploy status is ") + state + ". Ombrix " +
                                                  command.refusal + " cannot be cleared in this state\n"))
                << run.console;
        }
    }
    EXPECT_EQ(record(), before) << "nothing was cleared";

    // The credentials first: the key file stays for the certificate, then goes with it.
    setState("Staged");
    for (int i : {1, 0}) {
        const nuvtest::E2eHost::Run run = host.run({commands[i].command});
        EXPECT_EQ(run.exitCode, 0) << commands[i].command << run.log;
        EXPECT_TRUE(endsWith(run.console, commands[i].removed)) << run.console;
        EXPECT_EQ(nuvtest::exists(configtest::keyFilePath()), i == 1) << commands[i].command;
    }
    const Json::Value cleared = record();
    EXPECT_EQ(cleared["username"].asString(), "");
    EXPECT_EQ(cleared["certificatepath"].asString(), "");
}

// A record that keeps only the certificate (its credentials cleared after it was added)
// logs every later command in with it on a host channel that takes secured logins only;
// a certificate the controller refuses is named as the reason.
TEST(AddCertificateCommand, ACertificateAloneServesTheLaterCommands)
{
    if (!nuvtest::E2eHost::canServeChannel()) {
        GTEST_SKIP() << "no channel devices on this machine";
    }
    const Host host(configtest::channelOptions(5, 4));
    host.storeCredentials();
    const Certificate good = clientCertificate(host, "admin", false);
    nuvtest::E2eHost::Run run = host.run({"-addcertificate", good.cert}, good.key + "\nno\n");
    ASSERT_TRUE(endsWith(run.console, kStored)) << run.console;
    run = host.run({"-clearombrixcreds"});
    ASSERT_EQ(run.exitCode, 0) << run.console;
    const Json::Value certificateOnly = record();
    ASSERT_EQ(certificateOnly["username"].asString(), "");
    ASSERT_TRUE(nuvtest::exists(configtest::keyFilePath()));

    run = host.run({"-status"});
    EXPECT_EQ(run.exitCode, 0) << run.console << run.log;
    EXPECT_EQ(run.console.rfind("System Update Manager", 0), 0u) << run.console;

    const Certificate stranger = clientCertificate(host, "stranger", true);
    Json::Value refused = certificateOnly;
    refused["certificatepath"] = stranger.cert;
    refused["privatekeypath"] = stranger.key;
    nuvtest::writeFile(configtest::recordPath(), nuvtest::compactJson(refused), 0600);
    run = host.run({"-status"});
    EXPECT_EQ(run.exitCode, 1);
    // The refused login leaves no channel to read the security state over.
    EXPECT_EQ(run.console, kLoginDataNeeded) << "the login data are why, not the host's driver\n" << run.log;

    nuvtest::writeFile(configtest::recordPath(), nuvtest::compactJson(certificateOnly), 0600);
    run = host.run({"-clearcertificate"});
    EXPECT_EQ(run.exitCode, 0) << run.console << run.log;
    EXPECT_TRUE(endsWith(run.console, "Removed Ombrix certificate details from database.\n")) << run.console;
    EXPECT_FALSE(nuvtest::exists(configtest::keyFilePath()));
}
