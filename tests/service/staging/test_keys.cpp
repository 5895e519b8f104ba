// The signing-key imports: the maker's known keys from the trust directory, and the
// public keys of a directory with their archives.
#include "verifiertest.h"

using verifiertest::Key;
using verifiertest::material;
using verifiertest::sh;
using verifiertest::shellWord;

namespace {

// Runs the verifier's two key imports on real key files and checks the answer, the log, the
// installed keys and the record of imported ones. The fixture gives each case an empty key
// directory; putKey or a tar command fills it, and importPublicKeys then reads it. The table cases
// empty that directory and the log before each row, so an earlier row's files or messages can't
// satisfy a later one. Capital spellings of a key's short id, needed for some file names and log
// texts, come from the helper below.
std::string upper(const std::string& text)
{
    return QString::fromStdString(text).toUpper().toStdString();
}

class Keys : public verifiertest::VerifierTest
{
protected:
    void SetUp() override
    {
        VerifierTest::SetUp();
        m_keys = nuvtest::root() + "/keys";
        nuvtest::makeDirs(m_keys);
    }
    std::string keyFile(const Key& key, const std::string& suffix = ".pub") const
    {
        return m_keys + "/" + key.shortId + suffix;
    }
    void putKey(const Key& key, const std::string& suffix = ".pub") const
    {
        // Copies the key's bytes, so one key can lie in the directory under several names or
        // suffixes.
        nuvtest::writeFile(keyFile(key, suffix), nuvtest::readFile(key.publicFile));
    }
    // With true the directory is taken as it is; with false the installation's own collection is
    // first copied into it from the trust directory.
    int importKeys() { return verifier().importPublicKeys(QString::fromStdString(m_keys), true); }

    std::string m_keys;
};

} // namespace

TEST_F(Keys, KnownKeysInstalledOrImportedFromTheTrustDirectory)
{
    const std::vector<const Key*> both = {&material().maker, &material().stranger};
    bool present = false;

    // Only the maker's key is left to import here, and its file isn't in the trust directory yet,
    // so the copy fails. The present flag still comes back true.
    installKey(material().stranger);
    EXPECT_EQ(verifier(both).importKnownKeys(present), 1) << "no trusted key file";
    EXPECT_TRUE(present);
    EXPECT_TRUE(logged("Unable to copy source file"));

    trustKeyFile(material().maker);
    // Reset, so that a true afterwards can only come from the next call.
    present = false;
    EXPECT_EQ(verifier(both).importKnownKeys(present), 0);
    EXPECT_TRUE(present);
    EXPECT_TRUE(keyInstalled(material().maker));
    const std::string needed = upper(material().maker.shortId) + ".pub";
    EXPECT_TRUE(logged("Keys [" + needed + "] are not installed on the system, will be imported."));
    EXPECT_FALSE(nuvtest::exists(nuvtest::path("/opt/nuv/tmp/" + needed))) << "the copy is removed";

    m_syslog.clear();
    present = false;
    EXPECT_EQ(verifier(both).importKnownKeys(present), 0);
    EXPECT_TRUE(present);
    EXPECT_TRUE(logged("All needed Keys are installed on the system, import not required."));
}

TEST_F(Keys, ADirectoryOfKeyFiles)
{
    struct Row
    {
        const char* what;
        const char* suffix; // of the stranger's key file, nullptr: none
        bool makerRecorded; // the maker's key installed, its file there and recorded
        int answer;
        const char* logs;
    };
    const Row rows[] = {
        {"no key files", nullptr, false, 1, "No Keys to import. Verification of components might have a problem."},
        {"recorded keys are filtered", nullptr, true, 0,
         "Found no new keys to import from the input set of public keys"},
        {"a .PUB file is imported but never recorded", ".PUB", true, 0, "Import of public key=["},
    };
    for (const Row& row : rows) {
        m_syslog.clear();
        // The rpm database is made anew as well, or a key installed by an earlier row would still
        // count as installed.
        sh("rm -rf " + shellWord(m_keys) + " " + shellWord(nuvtest::root() + "/rpmdb") + " && mkdir " +
           shellWord(m_keys) + " && rpm --initdb");
        writeImportedKeys("");
        if (row.makerRecorded) {
            installKey(material().maker);
            putKey(material().maker);
            // A second file of the same key, its id in capitals: both are filtered.
            nuvtest::writeFile(m_keys + "/" + upper(material().maker.shortId) + ".pub",
                               nuvtest::readFile(material().maker.publicFile));
        }
        if (row.suffix != nullptr) {
            putKey(material().stranger, row.suffix);
        }
        EXPECT_EQ(importKeys(), row.answer) << row.what;
        EXPECT_TRUE(logged(row.logs)) << row.what << "\n" << logText();
        // Both spellings must be reported as removed in the rows with a recorded maker's key, and
        // neither in the row without one.
        EXPECT_EQ(logged("Removed the key=[" + material().maker.shortId + ".pub] from the list"), row.makerRecorded)
            << row.what;
        EXPECT_EQ(logged("Removed the key=[" + upper(material().maker.shortId) + ".pub] from the list"),
                  row.makerRecorded)
            << row.what;
    }
    // These two checks see what the last row left behind, so the .PUB row has to stay last in the
    // table.
    EXPECT_TRUE(keyInstalled(material().stranger));
    EXPECT_EQ(importedKeys(), material().maker.package + ";") << "the .PUB key is not recorded";
}

TEST_F(Keys, TheSecondOfTwoImportsIsRecorded)
{
    // A file that fails to import doesn't end the run: the answer is still 0 and only the
    // stranger's package is recorded.
    nuvtest::writeFile(m_keys + "/00000000.pub", "not a key");
    putKey(material().stranger);
    EXPECT_EQ(importKeys(), 0);
    EXPECT_TRUE(logged("Failed to import the public key=[00000000.pub]"));
    EXPECT_EQ(importedKeys(), material().stranger.package + ";");
}

TEST_F(Keys, ArchivesAreListedBeforeTheyAreUnpacked)
{
    const std::string outside = nuvtest::root() + "/outside";
    nuvtest::makeDirs(outside);
    const std::string source = nuvtest::root() + "/source";
    const std::string key = material().stranger.shortId + ".pub";
    nuvtest::writeFile(source + "/" + key, nuvtest::readFile(material().stranger.publicFile));
    nuvtest::writeFile(source + "/sub/planted.pub", nuvtest::readFile(material().stranger.publicFile));
    struct Row
    {
        const char* what;
        // "true" is the shell's no-op; it keeps the && chain valid for rows that need no
        // preparation.
        std::string prepare; // run in the emptied directory first
        std::string tar;     // makes the archive
        bool unpacked;
    };
    const std::string archive = shellWord(m_keys + "/keys.tar.gz");
    const std::string in = "cd " + shellWord(source) + " && tar -czf " + archive;
    // Tar strips a leading / or ../ from member names unless -P is given, so the rows with such
    // members pass it.
    const Row rows[] = {
        {"a collection of key files", "true", in + " ./" + key, true},
        {"a member with ../", "true", "cd " + shellWord(source + "/sub") + " && tar -czPf " + archive + " ../" + key,
         false},
        {"an absolute member", "true", in + " -P " + shellWord(source + "/" + key), false},
        {"a link member", "true",
         "ln -sf " + shellWord(outside + "/planted.pub") + " " + shellWord(source + "/link.pub") + " && " + in +
             " link.pub",
         false},
        {"a member through a link in the directory", "ln -s " + shellWord(outside) + " " + shellWord(m_keys + "/sub"),
         in + " sub/planted.pub", false},
    };
    for (const Row& row : rows) {
        m_syslog.clear();
        // Removing the directory deletes a link inside it but not the link's target, so the
        // outside directory lasts through all rows.
        sh("rm -rf " + shellWord(m_keys) + " && mkdir " + shellWord(m_keys) + " && " + row.prepare);
        sh(row.tar);
        EXPECT_EQ(importKeys(), row.unpacked ? 0 : 1) << row.what << "\n" << logText();
        EXPECT_EQ(logged("Successfully unzipped the keys.tar.gz file"), row.unpacked) << row.what;
        EXPECT_EQ(logged("[keys.tar.gz] was refused"), !row.unpacked) << row.what;
    }
    // A member ../<key> unpacked in the key directory would land here, one level up.
    EXPECT_FALSE(nuvtest::exists(nuvtest::root() + "/" + key));
    EXPECT_FALSE(nuvtest::exists(outside + "/planted.pub"));
}

TEST_F(Keys, TheInstallationsCollectionIsPutIntoTheDirectory)
{
    EXPECT_EQ(verifier().importPublicKeys(QString::fromStdString(m_keys), false), 1);
    EXPECT_TRUE(logged("The TAR file=[" + m_trust + "/ZQX-GPG-Public-Keys.tar.gz] could not be copied"));

    putKey(material().maker);
    // The key file is deleted once packed, which leaves the archive as the only source of the
    // maker's key.
    sh("cd " + shellWord(m_keys) + " && tar -czf " + shellWord(m_trust + "/ZQX-GPG-Public-Keys.tar.gz") + " " +
       material().maker.shortId + ".pub && rm " + material().maker.shortId + ".pub");
    // A collection of that name that came from elsewhere is replaced.
    nuvtest::writeFile(m_keys + "/ZQX-GPG-Public-Keys.tar.gz", "from elsewhere");
    // Success shows that the planted file was overwritten, since its text is no archive and could
    // yield no key.
    EXPECT_EQ(verifier().importPublicKeys(QString::fromStdString(m_keys), false), 0);
    EXPECT_TRUE(keyInstalled(material().maker));
    EXPECT_EQ(importedKeys(), material().maker.package + ";");
}
