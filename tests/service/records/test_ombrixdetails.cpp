/*
 * Checks the stored login record, its JSON file, and the adapter calls that make keys and store,
 * load and remove credentials and certificates. Two files belong together: the record holds the
 * pass phrase, and nuv_aes holds the session key wrapped under it, so stored passwords decrypt
 * only while both match. Cases that need stored secrets call storeBoth, which makes the keys,
 * encrypts with them and stores the cipher text; a second adapter then acts as the next process
 * and loads it. The fixture adds the random source that key creation draws on.
 */
#include "ccryptointerface.h"
#include "chintentjson.h"
#include "chintentregistry.h"
#include "cnuvombrixdetails.h"
#include "crvxadapter.h"
#include "recordstest.h"
#include "tcplistener.h"
#include "vnic/vnic.h"

#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>
#include <filesystem>

using recordstest::q;

namespace {

QString text(const HSharedPtr& record, const char* name)
{
    bool found = false;
    return record->getString(q(name), found);
}

bool isRead(const HSharedPtr& record)
{
    bool found = false;
    return record->getBool(q("isread"), found);
}

// What the record and the key file hold once keys exist, decoded the way a reader does.
struct StoredKeys
{
    QString passphrase;
    // The content of nuv_aes exactly as stored, which cannot be used without the pass phrase.
    QString wrappedKey;
    // The same session key after unwrapping, exported in its plain form.
    QString sessionKey;
};

// Leaves the passed crypto object loaded with both keys, which storeBoth relies on to encrypt
// right afterwards.
StoredKeys storedKeys(CCryptoInterface& crypto)
{
    StoredKeys keys;
    const HSharedPtr record = CNUVOmbrixDetails::readRecord();
    EXPECT_TRUE(record);
    // ASSERT macros return without a value and cannot be used in a function that returns one,
    // hence the EXPECT and this explicit way out.
    if (!record) {
        return keys;
    }
    keys.passphrase = text(record, "passphrase");
    keys.wrappedKey = QString::fromStdString(nuvtest::readFile(nuvtest::path("/opt/nuv/vital/nuv_aes")));
    // The pass phrase has to go in first, because the wrapped session key imported next is opened
    // with it.
    EXPECT_EQ(crypto.importKey(CCryptoInterface::PassPhrase, keys.passphrase, false), 0);
    EXPECT_EQ(crypto.importKey(CCryptoInterface::SessionKey, keys.wrappedKey, true), 0);
    crypto.exportKey(CCryptoInterface::SessionKey, keys.sessionKey, false);
    return keys;
}

// Records what the adapter hands on as certificate data.
class CertificateAdapter : public CRVXAdapter
{
public:
    CertificateAdapter() : CRVXAdapter(q("/opt/nuv/bin"), true, true) {}
    void setCertificate(const QString& certificatePath, const QString& privateKeyPath,
                        const QString& privateKeyPassword) override
    {
        // The base class still gets the data, so the adapter behaves as usual while the override
        // listens.
        CRVXAdapter::setCertificate(certificatePath, privateKeyPath, privateKeyPassword);
        certificate = QStringList{certificatePath, privateKeyPath, privateKeyPassword};
    }
    // Certificate path, key path and key password, in that order. It stays empty if setCertificate
    // was not called, which is how cases tell that nothing was handed on.
    QStringList certificate;
};

class OmbrixDetails : public recordstest::RecordTest
{
protected:
    // Keys made by the adapter, then a user name with its password and a certificate
    // with its key password stored as cipher text under them.
    void storeBoth(CRVXAdapter& adapter)
    {
        // The ASSERT macros need a void function, so the results go back to the cases through the
        // members.
        ASSERT_EQ(adapter.initializeKeys(), 0);
        CCryptoInterface crypto;
        // Loads this crypto object with the keys the adapter has just stored, so that the cipher
        // texts made below can be decrypted by an adapter that loads the same files.
        m_keys = storedKeys(crypto);
        ASSERT_EQ(crypto.encrypt(q("s3cret-Pässword"), m_passwordCipher), 0);
        ASSERT_EQ(crypto.encrypt(q("key-pass"), m_keyPasswordCipher), 0);
        // The empty pass phrase and provider type 0 mean "leave as stored". Another pass phrase
        // here would no longer open the session key in nuv_aes.
        ASSERT_EQ(adapter.storeCredentials(QString(), q("admin"), m_passwordCipher, 0), 0);
        ASSERT_EQ(
            adapter.storeCertificate(QString(), q("/etc/client.pem"), q("/etc/client.key"), m_keyPasswordCipher, 0), 0);
    }

    // Built with the fixture, so the source exists before a case makes keys. A case may call
    // remove() itself; the destructor's second call then finds no thread to join and returns.
    recordstest::RandomSource m_random;
    // Handing loaded credentials on makes the access object, which looks for a controller
    // that is not there: its waits shrink, its logic stays, and the factory-default address
    // it tries is a loopback one of the case's, whatever the build carries.
    nuvtest::ScopedEnv m_scale{"NUV_TIME_SCALE", "1000"};
    // The address is set through a static call and so outlives the fixture; the destructor sets a
    // fixed loopback address so that later cases do not inherit this one.
    struct LoopbackDefaultAddress
    {
        LoopbackDefaultAddress() { VNIC::SetDefaultServiceAddress(nuvtest::uniqueLoopbackAddress().c_str()); }
        ~LoopbackDefaultAddress() { VNIC::SetDefaultServiceAddress("127.0.0.1"); }
    } m_defaultAddress;
    StoredKeys m_keys;
    QString m_passwordCipher;
    QString m_keyPasswordCipher;
};

} // namespace

TEST(OmbrixDetailsRecord, DefaultsTypesAndCopies)
{
    const CNUVOmbrixDetails record;
    EXPECT_EQ(record.className(), q("CNUVOmbrixDetails"));
    EXPECT_TRUE(record.isActiveRecord());
    // The order of the rows is checked too: their names, followed by the standard members, must
    // equal memberNames().
    struct Row
    {
        const char* name;
        int type;
        QVariant value;
    } rows[] = {
        {"ombrixname", QMetaType::QString, q("localombrix")},  {"passphrase", QMetaType::QString, QString()},
        {"username", QMetaType::QString, QString()},           {"password", QMetaType::QString, QString()},
        {"certificatepath", QMetaType::QString, QString()},    {"privatekeypath", QMetaType::QString, QString()},
        {"privatekeypassword", QMetaType::QString, QString()}, {"providertype", QMetaType::LongLong, 0LL},
        {"nuvversionDB", QMetaType::QString, q("6.6.0.0")},    {"isread", QMetaType::Bool, false},
    };
    QStringList declared;
    for (const Row& row : rows) {
        declared.append(q(row.name));
        // The type needs its own check, because QVariant converts numbers when comparing: an int 0
        // would also equal 0LL.
        EXPECT_EQ(record.memberType(q(row.name)), row.type) << row.name;
        ASSERT_NE(record.findMember(q(row.name)), nullptr) << row.name;
        EXPECT_EQ(*record.findMember(q(row.name)), row.value) << row.name;
    }
    EXPECT_EQ(record.memberNames().join(q(",")), (declared + CHIntent::standardMemberNames()).join(q(",")));

    // The registered prototype builds the class itself; clones are deep and keep it.
    const HSharedPtr made = CHIntentRegistry::createInstance(q("CNUVOmbrixDetails"), false);
    ASSERT_TRUE(made.dynamicCast<CNUVOmbrixDetails>());
    made->setString(q("username"), q("u"));
    const QScopedPointer<CHIntent> copy(made->clone());
    ASSERT_NE(dynamic_cast<CNUVOmbrixDetails*>(copy.data()), nullptr);
    copy->setString(q("username"), q("v"));
    EXPECT_EQ(text(made, "username"), q("u"));
    // The temporary pointer lives to the end of the statement, long enough for the cast, and then
    // frees the object.
    EXPECT_NE(dynamic_cast<CNUVOmbrixDetails*>(QScopedPointer<CHIntent>(made->create()).data()), nullptr);
}

TEST_F(OmbrixDetails, RecordFileIsOwnerOnlyAndReadsBackAsTheClass)
{
    CNUVOmbrixDetails record;
    record.setString(q("username"), q("admin"));
    record.setLongLong(q("providertype"), 7);
    ASSERT_TRUE(CNUVOmbrixDetails::writeRecord(record));
    const std::string path = vital("CNUVOmbrixDetails.json");
    EXPECT_EQ(mode(path), 0600);
    EXPECT_EQ(mode(nuvtest::path("/opt/nuv/vital")), 0700);
    // h_id is the row id that saving to a database assigns; the file must not carry it.
    EXPECT_EQ(nuvtest::readFile(path).find("h_id"), std::string::npos);

    // Members that an older file lacks keep their defaults; the types are the class's.
    nuvtest::writeFile(path, R"({"username":"old","isread":true})", 0600);
    HSharedPtr back;
    ASSERT_EQ(CNUVOmbrixDetails::readRecord(back), CNUVOmbrixDetails::ReadResult::Read);
    ASSERT_TRUE(back.dynamicCast<CNUVOmbrixDetails>());
    EXPECT_EQ(text(back, "username"), q("old"));
    EXPECT_TRUE(isRead(back));
    EXPECT_EQ(text(back, "ombrixname"), q("localombrix"));
    // The file above has no providertype, so the type can come only from the class.
    EXPECT_EQ(back->memberType(q("providertype")), QMetaType::LongLong);
}

TEST_F(OmbrixDetails, ReadOutcomes)
{
    const std::string path = vital("CNUVOmbrixDetails.json");
    // The two outcomes lead to different handling: after Absent a store may begin a new record,
    // while Unreadable makes the store and remove calls refuse.
    struct Row
    {
        const char* name;
        const char* content; // nullptr: no file; "<dir>": a directory in its place
        CNUVOmbrixDetails::ReadResult expected;
    } rows[] = {
        {"missing", nullptr, CNUVOmbrixDetails::ReadResult::Absent},
        {"empty", "", CNUVOmbrixDetails::ReadResult::Absent},
        {"cut short", R"({"passphrase":"ab)", CNUVOmbrixDetails::ReadResult::Absent},
        {"unreadable", "<dir>", CNUVOmbrixDetails::ReadResult::Unreadable},
    };
    for (const Row& row : rows) {
        // The path may hold a file or a directory, and remove_all copes with both as well as with
        // nothing.
        std::filesystem::remove_all(path);
        if (row.content != nullptr && std::string(row.content) == "<dir>") {
            // A directory cannot be read as a file by any user, so this also works when the tests
            // run as root, where permission bits would not stop the read.
            nuvtest::makeDirs(path);
        } else if (row.content != nullptr) {
            nuvtest::writeFile(path, row.content, 0600);
        }
        HSharedPtr record;
        EXPECT_EQ(CNUVOmbrixDetails::readRecord(record), row.expected) << row.name;
        // The outcomes listed here must leave the pointer null, so a caller cannot go on with a
        // half-filled record.
        EXPECT_FALSE(record) << row.name;
    }
    // Nothing is written over a record that cannot be read.
    CRVXAdapter adapter(q("/opt/nuv/bin"), true, true);
    // These calls depend on the "<dir>" row being last: its directory still lies at the record's
    // path.
    EXPECT_EQ(adapter.storeCredentials(q("ab"), q("u"), q("c"), 0), 1);
    EXPECT_EQ(adapter.removeCredentials(), 1);
}

TEST_F(OmbrixDetails, UnparseableRecordIsCopiedAside)
{
    const std::string path = vital("CNUVOmbrixDetails.json");
    // Arrays of arrays are JSON, but no record can hold them.
    for (const char* content : {R"({"passphrase":"ab)", R"({"passphrase":"ab","x":[[1]]})"}) {
        // The copy left by the previous content must go, or it could pass for the one expected
        // now.
        std::filesystem::remove(path + ".corrupt");
        nuvtest::writeFile(path, content, 0600);
        HSharedPtr record;
        EXPECT_EQ(CNUVOmbrixDetails::readRecord(record), CNUVOmbrixDetails::ReadResult::Absent) << content;
        CRVXAdapter adapter(q("/opt/nuv/bin"), true, true);
        // Storing succeeds because the bad content counts as absent. The new pass phrase "cd"
        // differs from the "ab" in the old text, so the last check can tell a fresh record from
        // remains of the old one.
        EXPECT_EQ(adapter.storeCredentials(q("cd"), q("u"), q("c"), 0), 0) << content;
        EXPECT_EQ(nuvtest::readFile(path + ".corrupt"), content);
        EXPECT_EQ(mode(path + ".corrupt"), 0600) << content;
        EXPECT_EQ(text(CNUVOmbrixDetails::readRecord(), "passphrase"), q("cd")) << content;
    }
}

TEST_F(OmbrixDetails, StoresUpdateTheOneRecordAndClearIsRead)
{
    CRVXAdapter adapter(q("/opt/nuv/bin"), true, true);
    // With no record stored there is no flag to set; the call reports false.
    EXPECT_FALSE(CNUVOmbrixDetails::setStoredIsRead(true));

    ASSERT_EQ(adapter.storeCredentials(q("aa11"), q("admin"), q("c1"), 3), 0);
    // logged() searches the whole log of the case, so creating and updating are told apart by
    // their different messages.
    EXPECT_TRUE(logged("DB does not contain Ombrix credentials, creating a new entry"));
    ASSERT_TRUE(CNUVOmbrixDetails::setStoredIsRead(true));
    EXPECT_TRUE(logged("Successfully set the isread flag to true"));
    EXPECT_TRUE(isRead(CNUVOmbrixDetails::readRecord()));

    // Empty texts and provider type 0 leave what is stored; every store clears isread.
    ASSERT_EQ(adapter.storeCredentials(QString(), q("operator"), QString(), 0), 0);
    EXPECT_TRUE(logged("DB contain Ombrix credentials, updating the entry"));
    HSharedPtr record = CNUVOmbrixDetails::readRecord();
    EXPECT_EQ(text(record, "passphrase"), q("aa11"));
    EXPECT_EQ(text(record, "username"), q("operator"));
    EXPECT_EQ(text(record, "password"), q("c1"));
    bool found = false;
    EXPECT_EQ(record->getLongLong(q("providertype"), found), 3);
    EXPECT_FALSE(isRead(record));

    ASSERT_TRUE(CNUVOmbrixDetails::setStoredIsRead(true));
    // A certificate store touches its own three members and, since 5 is not 0, the provider type.
    // The user name "operator" from the step before has to remain.
    ASSERT_EQ(adapter.storeCertificate(QString(), q("/c.pem"), q("/c.key"), q("c2"), 5), 0);
    EXPECT_TRUE(logged("DB contain Ombrix certificate, updating the entry"));
    record = CNUVOmbrixDetails::readRecord();
    EXPECT_EQ(text(record, "certificatepath"), q("/c.pem"));
    EXPECT_EQ(text(record, "privatekeypath"), q("/c.key"));
    EXPECT_EQ(text(record, "privatekeypassword"), q("c2"));
    EXPECT_EQ(text(record, "username"), q("operator"));
    EXPECT_EQ(record->getLongLong(q("providertype"), found), 5);
    EXPECT_FALSE(isRead(record));

    const std::string file = nuvtest::readFile(vital("CNUVOmbrixDetails.json"));
    // Equal first and last positions mean the name does not occur twice, so the later stores
    // updated the one entry and appended no second.
    EXPECT_EQ(file.find("ombrixname"), file.rfind("ombrixname")) << file;
    ASSERT_TRUE(CNUVOmbrixDetails::setStoredIsRead(false));
    EXPECT_TRUE(logged("Successfully set the isread flag to false"));
}

TEST_F(OmbrixDetails, KeysProtectStoredPasswordsAndLoadBack)
{
    {
        // The inner block destroys this adapter before loading starts, so the loader below can
        // take nothing from its memory and depends on the two files.
        CRVXAdapter adapter(q("/opt/nuv/bin"), true, true);
        storeBoth(adapter);
    }
    EXPECT_TRUE(logged("Initializing keys"));
    EXPECT_TRUE(logged("Store AES key in file"));
    EXPECT_TRUE(logged("Store passphrase in DB"));
    EXPECT_EQ(mode(vital("nuv_aes")), 0600);
    EXPECT_EQ(mode(nuvtest::path("/opt/nuv/vital")), 0700);
    EXPECT_EQ(m_keys.passphrase.size(), 64);
    // Twice the length of the session key it holds, so the file cannot contain the bare key.
    EXPECT_EQ(m_keys.wrappedKey.size(), 128);
    EXPECT_EQ(m_keys.sessionKey.size(), 64);
    EXPECT_NE(m_keys.sessionKey, m_keys.passphrase);

    const HSharedPtr record = CNUVOmbrixDetails::readRecord();
    // The record keeps the cipher text just as it was passed in; storing neither decrypts nor
    // encrypts it again.
    EXPECT_EQ(text(record, "password"), m_passwordCipher);
    EXPECT_EQ(text(record, "privatekeypassword"), m_keyPasswordCipher);
    EXPECT_FALSE(isRead(record));

    // A fresh process: keys from the record and the key file, secrets decrypted.
    testing::internal::CaptureStdout();
    CertificateAdapter loader;
    // The argument true asks for the stored credentials and certificate as well as the keys;
    // false, further down, loads the keys alone.
    EXPECT_EQ(loader.loadStoredKeys(true), 0);
    const std::string console = testing::internal::GetCapturedStdout();
    QString user;
    QString password;
    loader.getCredentials(user, password);
    EXPECT_EQ(user, q("admin"));
    // The letter outside ASCII shows that the text survives encryption and decryption as UTF-8.
    EXPECT_EQ(password, q("s3cret-Pässword"));
    EXPECT_EQ(loader.certificate.join(q(" ")), q("/etc/client.pem /etc/client.key key-pass"));
    EXPECT_TRUE(logged("Loading ombrix credentials"));
    EXPECT_TRUE(logged("Loading ombrix certificate"));

    // Only keys: nothing is handed on.
    CertificateAdapter keysOnly;
    EXPECT_EQ(keysOnly.loadStoredKeys(false), 0);
    // Both variables still hold the first loader's values, so finding them empty shows that
    // getCredentials overwrites its outputs even when it has nothing to give.
    keysOnly.getCredentials(user, password);
    EXPECT_TRUE(user.isEmpty() && password.isEmpty());
    EXPECT_TRUE(keysOnly.certificate.isEmpty());

    // Log entries are cut into lines: join them, and look for a leading part too.
    std::string everything = log() + console;
    everything.erase(std::remove(everything.begin(), everything.end(), '\n'), everything.end());
    for (const QString& secret : {m_keys.passphrase, m_keys.wrappedKey, m_keys.sessionKey, m_passwordCipher,
                                  m_keyPasswordCipher, q("s3cret-Pässword"), q("key-pass")}) {
        EXPECT_EQ(everything.find(secret.toStdString()), std::string::npos) << secret.toStdString();
        // left(12) returns the whole text when it is shorter, so "key-pass" with its 8 characters
        // is simply looked for twice.
        EXPECT_EQ(everything.find(secret.left(12).toStdString()), std::string::npos) << secret.toStdString();
    }
}

TEST_F(OmbrixDetails, LoadFailures)
{
    struct Row
    {
        const char* name;
        // Lambdas without captures convert to this plain function pointer. The key file's path
        // therefore comes in as a parameter, while the record is reached through static functions.
        void (*damage)(const std::string& keyFile);
        // The result of loadStoredKeys(true). It is 0 only for the damaged password: the keys are
        // intact there, and one lost secret does not fail the load.
        int expected;
        const char* message;
    } rows[] = {
        {"no record", [](const std::string&) { QFile::remove(CNUVOmbrixDetails::recordPath()); }, 1, nullptr},
        {"no key file", [](const std::string& keyFile) { ::unlink(keyFile.c_str()); }, 1,
         "Failed to read from AES file"},
        {"other pass phrase",
         [](const std::string&) {
             HSharedPtr record = CNUVOmbrixDetails::readRecord();
             // As long as a real pass phrase, 64 characters, but a different one, so the mismatch
             // shows up when the session key is unwrapped.
             record->setString(q("passphrase"), QString(64, QLatin1Char('7')));
             CNUVOmbrixDetails::writeRecord(*record);
         },
         1, "Failed to import session key"},
        {"damaged key file",
         [](const std::string& keyFile) {
             std::string key = nuvtest::readFile(keyFile);
             // Changes the last character and keeps the length: '0' becomes '1', and other
             // characters become '0'. One altered character must be enough for the import to fail.
             key[key.size() - 1] = key[key.size() - 1] == '0' ? '1' : '0';
             nuvtest::writeFile(keyFile, key, 0600);
         },
         1, "Failed to import session key"},
        {"damaged password",
         [](const std::string&) {
             HSharedPtr record = CNUVOmbrixDetails::readRecord();
             // Not a cipher text made with the session key. The keys and the certificate's
             // password are untouched and still have to load.
             record->setString(q("password"), q("00ff"));
             CNUVOmbrixDetails::writeRecord(*record);
         },
         0, "Unable to decrypt ombrix credentials"},
    };
    for (const Row& row : rows) {
        // Only the record is removed. The key file of the previous row may remain, even a damaged
        // one, and making new keys has to succeed over it.
        QFile::remove(CNUVOmbrixDetails::recordPath());
        CRVXAdapter maker(q("/opt/nuv/bin"), true, true);
        storeBoth(maker);
        row.damage(vital("nuv_aes"));
        // A new loader for each row, so credentials from an earlier row cannot show up in this
        // one.
        CertificateAdapter loader;
        EXPECT_EQ(loader.loadStoredKeys(true), row.expected) << row.name;
        if (row.message != nullptr) {
            EXPECT_TRUE(logged(row.message)) << row.name;
        }
        QString user;
        QString password;
        loader.getCredentials(user, password);
        // A secret that does not decrypt is dropped, never replaced by something else.
        EXPECT_EQ(user, row.expected == 0 ? q("admin") : QString()) << row.name;
        EXPECT_TRUE(password.isEmpty()) << row.name;
        // value(2) gives an empty text if the list is empty, so the check also holds in rows where
        // setCertificate was not called.
        EXPECT_EQ(loader.certificate.value(2), row.expected == 0 ? q("key-pass") : QString()) << row.name;
    }
}

TEST_F(OmbrixDetails, KeyCreationFailuresStoreNothing)
{
    // The row without a random source has to stay last: m_random.remove() cannot be undone, and
    // the rows before it need key creation to get as far as their own failure.
    struct Row
    {
        const char* name;
        bool randomSource;
        bool keyFileBlocked;
        bool recordUnreadable;
        const char* message;
    } rows[] = {
        {"record cannot be read", true, false, true, "Unable to read the Ombrix credential record"},
        {"key file cannot be written", true, true, false, "Failed to write AES key to file"},
        {"no random source", false, false, false, "Failed to generate key"},
    };
    const std::string keyFile = vital("nuv_aes");
    for (const Row& row : rows) {
        std::filesystem::remove_all(vital("CNUVOmbrixDetails.json"));
        // An earlier row may have left a directory at this path or at the record's, which a plain
        // file removal would not clear.
        std::filesystem::remove_all(keyFile);
        if (!row.randomSource) {
            m_random.remove();
        }
        if (row.keyFileBlocked) {
            // The directory has an entry inside, so it can neither be opened for writing nor be
            // replaced by renaming a file onto it.
            nuvtest::makeDirs(keyFile + "/held");
        }
        if (row.recordUnreadable) {
            nuvtest::makeDirs(vital("CNUVOmbrixDetails.json"));
            // Stands for the key that belongs to the record nobody can read at the moment.
            // Replacing it would make the secrets in that record impossible to decrypt once it is
            // readable again.
            nuvtest::writeFile(keyFile, "key of the unreadable record", 0600);
        }
        CRVXAdapter adapter(q("/opt/nuv/bin"), true, true);
        EXPECT_NE(adapter.initializeKeys(), 0) << row.name;
        EXPECT_TRUE(logged(row.message)) << row.name;
        if (row.recordUnreadable) {
            EXPECT_EQ(nuvtest::readFile(keyFile), "key of the unreadable record") << row.name;
        } else {
            // A record left here would hold a pass phrase without a matching key file, so a failed
            // key creation must leave none.
            EXPECT_FALSE(nuvtest::exists(vital("CNUVOmbrixDetails.json"))) << row.name;
        }
    }
}

TEST_F(OmbrixDetails, KeyFileGoesWithTheLastLoginData)
{
    CRVXAdapter adapter(q("/opt/nuv/bin"), true, true);
    // Nothing has been stored yet in this case, so both removals report 1 and say so in the log.
    EXPECT_EQ(adapter.removeCredentials(), 1);
    EXPECT_TRUE(logged("DB does not contain Ombrix credentials, doing nothing"));
    EXPECT_EQ(adapter.removeCertificate(), 1);
    EXPECT_TRUE(logged("DB does not contain Ombrix certificate, doing nothing"));

    struct Row
    {
        const char* name;
        // Pointers to member functions let the same steps run in both orders, since the key file
        // must go with whichever removal comes last.
        int (CRVXAdapter::*first)();
        int (CRVXAdapter::*second)();
        // The credentials row has two names to check and the certificate row three, so the spare
        // place is a nullptr that the loop skips.
        const char* firstCleared[3];
    } rows[] = {
        {"credentials first",
         &CRVXAdapter::removeCredentials,
         &CRVXAdapter::removeCertificate,
         {"username", "password", nullptr}},
        {"certificate first",
         &CRVXAdapter::removeCertificate,
         &CRVXAdapter::removeCredentials,
         {"certificatepath", "privatekeypath", "privatekeypassword"}},
    };
    for (const Row& row : rows) {
        // The previous row ends with a record that still exists but is empty of login data;
        // removing it makes each row start from new keys.
        QFile::remove(CNUVOmbrixDetails::recordPath());
        storeBoth(adapter);
        ASSERT_EQ((adapter.*row.first)(), 0) << row.name;
        EXPECT_TRUE(logged("In success")) << row.name;
        HSharedPtr record = CNUVOmbrixDetails::readRecord();
        ASSERT_TRUE(record) << row.name;
        for (const char* name : row.firstCleared) {
            if (name != nullptr) {
                EXPECT_TRUE(text(record, name).isEmpty()) << row.name << " " << name;
            }
        }
        // The other half is still stored with its encrypted password, so the key file must survive
        // the first removal.
        EXPECT_TRUE(nuvtest::exists(vital("nuv_aes"))) << row.name;
        ASSERT_EQ((adapter.*row.second)(), 0) << row.name;
        // Now no stored password needs the session key, and the key file goes with it. The record
        // itself stays, with its name and empty login members.
        EXPECT_FALSE(nuvtest::exists(vital("nuv_aes"))) << row.name;
        record = CNUVOmbrixDetails::readRecord();
        ASSERT_TRUE(record) << row.name;
        EXPECT_EQ(text(record, "ombrixname"), q("localombrix")) << row.name;
        EXPECT_TRUE(text(record, "username").isEmpty() && text(record, "certificatepath").isEmpty()) << row.name;
    }
    EXPECT_TRUE(logged("DB contain Ombrix credentials, removing it"));
    EXPECT_TRUE(logged("DB contain Ombrix certificate, removing it"));
}
