// Saving and loading the controller credentials with the keys that protect them, and
// what an interrupted key change leaves.
#include "adaptertest.h"

#include "ccryptointerface.h"
#include "cnuvombrixdetails.h"
#include "recordstest.h"

#include <filesystem>

using adaptertest::AdapterTest;
using adaptertest::OpenAdapter;
using adaptertest::q;

namespace {

// The non-ASCII letter makes the tests notice a password that is not carried as UTF-8 through
// encryption, storage and decryption.
const char kPassword[] = "s3cret-Pässword";
const char kKeyPassword[] = "key-pass";

QString stored(const char* name)
{
    // Reads the record anew at each call, so the tests see what was saved and not what an adapter
    // holds in memory. No record, a missing name and an empty value all come back as an empty
    // string.
    const HSharedPtr record = CNUVOmbrixDetails::readRecord();
    bool found = false;
    return record ? record->getString(QString::fromLatin1(name), found) : QString();
}

std::string keyFile()
{
    return nuvtest::path("/opt/nuv/vital/nuv_aes");
}

// What a fresh process loads: credentials and certificate data, decrypted.
struct Loaded
{
    QString user;
    QString password;
    QString keyPassword;
};

class CertificateReader : public OpenAdapter
{
public:
    QString keyPassword() const { return m_privatekeypassword; }
    QString certificatePath() const { return m_certificatepath; }
};

Loaded loadFresh()
{
    CertificateReader adapter;
    Loaded loaded;
    // The adapter is new and has no keys or credentials of its own, so whatever it returns was
    // decrypted from the stored key file and record.
    EXPECT_EQ(adapter.loadStoredKeys(true), 0);
    adapter.getCredentials(loaded.user, loaded.password);
    loaded.keyPassword = adapter.keyPassword();
    return loaded;
}

class Credentials : public AdapterTest
{
protected:
    void SetUp() override
    {
        // The override replaces the base version, so the host has to be set up by this explicit
        // call. The random source is a member and therefore lasts for the whole test.
        AdapterTest::SetUp();
        m_random = std::make_unique<recordstest::RandomSource>();
    }

    // Both kinds of login data saved by one adapter.
    void saveBoth(CRVXAdapter& adapter)
    {
        // A failing ASSERT in a helper returns from the helper only; the calling test goes on.
        ASSERT_EQ(adapter.saveOmbrixCredentials(QStringLiteral("admin"), QString::fromUtf8(kPassword)), 0);
        ASSERT_EQ(adapter.saveOmbrixCertificate(QStringLiteral("/etc/c.pem"), QStringLiteral("/etc/c.key"),
                                                QString::fromLatin1(kKeyPassword)),
                  0);
    }

    std::unique_ptr<recordstest::RandomSource> m_random;
};

} // namespace

TEST_F(Credentials, TheFirstSaveMakesKeysAndLaterSavesReuseThem)
{
    OpenAdapter adapter;
    ASSERT_EQ(adapter.saveOmbrixCredentials(QStringLiteral("admin"), QString::fromUtf8(kPassword)), 0);
    EXPECT_TRUE(logged("Initializing keys"));
    EXPECT_EQ(stored("username"), QStringLiteral("admin"));
    EXPECT_EQ(stored("passphrase").size(), 64);
    EXPECT_FALSE(stored("password").isEmpty());
    EXPECT_NE(stored("password"), QString::fromUtf8(kPassword));
    // Kept for comparison: the certificate save below must leave the key file byte for byte the
    // same.
    const std::string key = nuvtest::readFile(keyFile());

    ASSERT_EQ(adapter.saveOmbrixCertificate(QStringLiteral("/etc/c.pem"), QStringLiteral("/etc/c.key"),
                                            QString::fromLatin1(kKeyPassword)),
              0);
    // The count covers the whole test, so 1 means that the second save made no new keys.
    EXPECT_EQ(loggedCount("Initializing keys"), 1);
    EXPECT_EQ(nuvtest::readFile(keyFile()), key);
    QString user;
    QString password;
    // The saving adapter itself must still hand out the password in clear text after the second
    // save.
    adapter.getCredentials(user, password);
    EXPECT_EQ(password, QString::fromUtf8(kPassword));

    const Loaded loaded = loadFresh();
    EXPECT_EQ(loaded.user, QStringLiteral("admin"));
    EXPECT_EQ(loaded.password, QString::fromUtf8(kPassword));
    EXPECT_EQ(loaded.keyPassword, QString::fromLatin1(kKeyPassword));

    // A save in another process finds the stored keys.
    OpenAdapter other;
    ASSERT_EQ(other.saveOmbrixCredentials(QStringLiteral("operator"), QStringLiteral("pw2")), 0);
    EXPECT_EQ(loggedCount("Initializing keys"), 1);
    // The certificate password was encrypted by the first adapter; that it still decrypts after a
    // save by another one shows that both used the same key.
    EXPECT_EQ(loadFresh().keyPassword, QString::fromLatin1(kKeyPassword));

    const std::string all = logText();
    // Besides the passwords, the passphrase and the content of the key file must stay out of the
    // log. An empty entry would be found at position 0 and fail the check, so a value that was
    // never stored cannot pass unnoticed.
    for (const std::string& secret : {std::string(kPassword), std::string(kKeyPassword), std::string("pw2"),
                                      stored("passphrase").toStdString(), key}) {
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
    }
}

TEST_F(Credentials, KeysThatDoNotMatchAreReplacedAndWhatTheyHeldIsCleared)
{
    const struct
    {
        const char* name;
        // The lambdas capture nothing, which lets them convert to this plain function pointer.
        void (*damage)();
        const char* message;
    } rows[] = {
        {"empty key file", [] { nuvtest::writeFile(keyFile(), "", 0600); }, "File content is empty"},
        // A key change interrupted after the key file was written, before the record.
        {"key file of other keys",
         [] {
             // Writes a well-formed wrapped key, but one made with a different passphrase than the
             // record holds. The file can be read; it just does not belong to the record.
             CCryptoInterface other;
             other.generateKey(CCryptoInterface::PassPhrase);
             other.generateKey(CCryptoInterface::SessionKey);
             QString wrapped;
             other.exportKey(CCryptoInterface::SessionKey, wrapped, true);
             nuvtest::writeFile(keyFile(), wrapped.toStdString(), 0600);
         },
         "The stored keys do not match; new keys are made"},
    };
    for (const auto& row : rows) {
        // Both files go, so each row begins with a first save that makes a fresh matching pair.
        std::filesystem::remove(CNUVOmbrixDetails::recordPath().toStdString());
        std::filesystem::remove(keyFile());
        {
            // The scope ends this adapter before the damage is done; the next one has no keys in
            // memory and depends on the damaged file.
            OpenAdapter first;
            saveBoth(first);
        }
        row.damage();
        OpenAdapter adapter;
        EXPECT_EQ(adapter.saveOmbrixCredentials(QStringLiteral("admin"), QStringLiteral("new-pw")), 0) << row.name;
        EXPECT_TRUE(logged(row.message)) << row.name;
        const Loaded loaded = loadFresh();
        EXPECT_EQ(loaded.password, QStringLiteral("new-pw")) << row.name;
        EXPECT_TRUE(loaded.keyPassword.isEmpty()) << row.name << ": what the lost keys held cannot be read";
        // The path is stored unencrypted and survives the key change, while the private key
        // password, readable only with the lost keys, is emptied.
        EXPECT_EQ(stored("certificatepath"), QStringLiteral("/etc/c.pem")) << row.name;
        EXPECT_TRUE(stored("privatekeypassword").isEmpty()) << row.name;
    }
}

TEST_F(Credentials, NewKeysKeepWhatTheOldKeysCanStillDecrypt)
{
    OpenAdapter adapter;
    saveBoth(adapter);
    // Only the file is lost: the same adapter still has the old keys in memory. That is the
    // difference from the test above, where a new adapter had nothing left to decrypt with.
    std::filesystem::remove(keyFile());
    ASSERT_EQ(adapter.saveOmbrixCredentials(QStringLiteral("admin"), QStringLiteral("new-pw")), 0);
    // One set of keys from saveBoth() and one from the save after the key file was removed.
    EXPECT_EQ(loggedCount("Initializing keys"), 2);
    const Loaded loaded = loadFresh();
    EXPECT_EQ(loaded.password, QStringLiteral("new-pw"));
    EXPECT_EQ(loaded.keyPassword, QString::fromLatin1(kKeyPassword)) << "re-encrypted under the new key";
}

TEST_F(Credentials, LoadingOnceAndDroppingAfterTheKeyFileWent)
{
    {
        OpenAdapter maker;
        saveBoth(maker);
    }
    OpenAdapter adapter;
    EXPECT_EQ(adapter.loadOmbrixCredentials(), 0);
    QString user;
    QString password;
    adapter.getCredentials(user, password);
    EXPECT_EQ(user, QStringLiteral("admin"));
    // Result 1 means that there was nothing to do; 0 stands for a change, whether that is a load
    // or, as below, a drop.
    EXPECT_EQ(adapter.loadOmbrixCredentials(), 1) << "loaded already";

    // The key file is the signal: once it is gone, the next load call clears the user and password
    // that were loaded from the record.
    std::filesystem::remove(keyFile());
    EXPECT_EQ(adapter.loadOmbrixCredentials(), 0);
    adapter.getCredentials(user, password);
    EXPECT_TRUE(user.isEmpty() && password.isEmpty());
}

// A record that keeps only the certificate loads it, once, and drops it with the key file.
TEST_F(Credentials, ACertificateAloneIsLoadedAndDropped)
{
    {
        OpenAdapter maker;
        saveBoth(maker);
        // Removes the login but not the certificate, whose private key password still needs the
        // key file for decryption.
        ASSERT_EQ(maker.removeCredentials(), 0);
    }
    ASSERT_TRUE(std::filesystem::exists(keyFile())) << "the certificate keeps the key file";
    CertificateReader adapter;
    EXPECT_EQ(adapter.loadOmbrixCredentials(), 0);
    EXPECT_EQ(adapter.certificatePath(), QStringLiteral("/etc/c.pem"));
    EXPECT_EQ(adapter.keyPassword(), QString::fromLatin1(kKeyPassword));
    QString user;
    QString password;
    adapter.getCredentials(user, password);
    EXPECT_TRUE(user.isEmpty() && password.isEmpty());
    EXPECT_EQ(adapter.loadOmbrixCredentials(), 1) << "loaded already";

    std::filesystem::remove(keyFile());
    EXPECT_EQ(adapter.loadOmbrixCredentials(), 0);
    EXPECT_TRUE(adapter.certificatePath().isEmpty()) << "dropped with the key file";

    // One given on the command line is no stored one: it stays.
    CertificateReader given;
    // The key file is still missing at this point, so this adapter meets the same condition that
    // made the other one drop its certificate.
    given.setCertificate(QStringLiteral("/etc/given.pem"), QStringLiteral("/etc/given.key"), QString());
    EXPECT_EQ(given.loadOmbrixCredentials(), 0);
    EXPECT_EQ(given.certificatePath(), QStringLiteral("/etc/given.pem"));
}

TEST_F(Credentials, TheAccessObjectLogsInWithWhatWasSaved)
{
    startVnic();
    OpenAdapter adapter;
    ASSERT_EQ(adapter.saveOmbrixCredentials(q(sim().userName()), q(sim().password())), 0);
    // Made by the save itself, which has logged in with them already.
    EXPECT_TRUE(adapter.hasAccessObject());
    // Asks the simulated controller which sessions it holds: exactly one, so the save logged in
    // once and under the saved name.
    const Json::Value sessions = control(R"({"cmd":"sessions"})")["sessions"];
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]["user"].asString(), sim().userName());

    // Dropping the loaded credentials ends the session of the access object.
    std::filesystem::remove(keyFile());
    EXPECT_EQ(adapter.loadOmbrixCredentials(), 0);
    EXPECT_FALSE(adapter.hasAccessObject());
    EXPECT_EQ(control(R"({"cmd":"sessions"})")["sessions"].size(), 0u);
    EXPECT_EQ(logText().find(sim().password()), std::string::npos);

    // Without the lock the next request makes the object instead.
    adaptertest::LockHolder other;
    ASSERT_TRUE(other.holds());
    const nuvtest::ScopedEnv fast("NUV_TIME_SCALE", "1000000");
    OpenAdapter locked;
    // With the lock held elsewhere this call waits out the limit, shortened by the time scale,
    // then only logs the failure and leaves the adapter without an access object.
    locked.setCredentials(q(sim().userName()), q(sim().password()));
    EXPECT_FALSE(locked.hasAccessObject());
    EXPECT_TRUE(logged("Unable to lock ombrixrest.lock"));
}
