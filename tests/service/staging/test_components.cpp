// The component checks: self-extracting packages by the trusted checksum list, RPM
// packages by their signature and signer with the list as fall-back.
#include "verifiertest.h"

#include <QFileInfo>

using verifiertest::Key;
using verifiertest::material;

namespace {

// The same name is used in two places: the trusted copy lies in m_trust, and a check works with a
// copy of it in the staging directory.
const char kList[] = "wpkUnsignedComponents.sha512";

class Components : public verifiertest::VerifierTest
{
protected:
    int verify(CSecurityUtilityLinux v) { return v.verifyComponents(stagingDirectory()); }
    // Takes a new verifier for each call, so nothing a verifier remembers passes from one row of a
    // test to the next. What lies on disk does, and the tests remove that themselves.
    int verify() { return verify(verifier()); }
};

} // namespace

TEST_F(Components, NoPackagesPassAfterTheKnownKeysWereImported)
{
    // The key is only laid ready as a file here. That it is installed afterwards is the work of
    // verifyComponents, which imports the known keys even when there is no package to check.
    trustKeyFile(material().maker);
    CSecurityUtilityLinux v = verifier();
    EXPECT_EQ(v.verifyComponents(stagingDirectory()), 0);
    EXPECT_EQ(v.stagingDirectory(), stagingDirectory());
    EXPECT_TRUE(QFileInfo(QString::fromStdString(staged("keys"))).isDir());
    EXPECT_TRUE(keyInstalled(material().maker));
    EXPECT_TRUE(logged("Checksig verification of RPMs has succeeded."));
}

TEST_F(Components, SelfExtractingPackagesPassOnlyOnTheirOwnOkLine)
{
    // In the last row the checksum output has the line "xa.vqexe: OK", which contains "a.vqexe:
    // OK". A search for the text anywhere in the output would pass the changed a.vqexe, so the
    // name has to match from its start. The first row shows that the ending is recognised in
    // capitals too.
    struct Row
    {
        const char* what;
        std::vector<std::string> listed;   // staged and put into the trusted list
        std::vector<std::string> changed;  // changed after the list was made
        std::vector<std::string> unlisted; // staged only
        int answer;
        std::vector<std::string> logs;
    };
    const Row rows[] = {
        {"all listed and unchanged", {"a.vqexe", "B.VQEXE"}, {}, {}, 0, {"entire component list has succeeded"}},
        {"one changed, one not listed",
         {"a.vqexe", "b.vqexe"},
         {"b.vqexe"},
         {"c.vqexe"},
         1,
         {"The components not verified are=[b.vqexe##c.vqexe]",
          "The component [c.vqexe] was not found in the RPM checksig command output."}},
        {"xa passing does not pass a", {"xa.vqexe", "a.vqexe"}, {"a.vqexe"}, {}, 1, {"not verified are=[a.vqexe]"}},
    };
    for (const Row& row : rows) {
        m_syslog.clear();
        for (const char* name : {"a.vqexe", "b.vqexe", "c.vqexe", "xa.vqexe", "B.VQEXE"}) {
            // A package left by an earlier row would be checked again and could fail this one, so
            // every name the rows use is removed. A name added to a row belongs in this list as
            // well.
            std::remove(staged(name).c_str());
        }
        for (const std::string& name : row.listed) {
            nuvtest::writeFile(staged(name), "contents of " + name);
        }
        // The checksums are taken from the files as they are now. The changes below must come
        // after this, or the list would vouch for the changed contents.
        trustChecksums(kList, row.listed);
        for (const std::string& name : row.changed) {
            nuvtest::writeFile(staged(name), "changed");
        }
        for (const std::string& name : row.unlisted) {
            nuvtest::writeFile(staged(name), "not listed");
        }
        EXPECT_EQ(verify(), row.answer) << row.what;
        for (const std::string& text : row.logs) {
            EXPECT_TRUE(logged(text)) << row.what << ": " << text << "\n" << logText();
        }
    }
}

TEST_F(Components, AListThatCameWithTheImageNeverCounts)
{
    nuvtest::writeFile(staged("a.vqexe"), "a");
    // The checksum is correct for a.vqexe, so the failure is due to where the list came from.
    // There is no list in the trust directory, and the one in staging is removed rather than used.
    verifiertest::sh("cd " + verifiertest::shellWord(m_staging) + " && sha512sum a.vqexe > " + kList);
    EXPECT_EQ(verify(), 1);
    EXPECT_FALSE(nuvtest::exists(staged(kList)));
    EXPECT_TRUE(logged("could not be copied to the stagingDirectory"));
}

TEST_F(Components, RpmPackagesPassBySignerOrByTheListAsFallBack)
{
    installKey(material().maker);
    // With the stranger's key installed, rpm can confirm that signature too, so those rows are
    // decided by who signed and not by a key rpm lacks.
    installKey(material().stranger);
    // An empty list file is needed here: a missing one makes the check fail, as
    // TheImportedKeyListAbsentEmptyOrFilled shows.
    writeImportedKeys("");
    struct Row
    {
        const char* what;
        const std::string* package;
        bool listed;
        int answer;
    };
    const Row rows[] = {
        {"the maker's signature", &material().makerRpm, false, 0},
        {"a stranger's signature, not listed", &material().strangerRpm, false, 1},
        {"a stranger's signature, listed", &material().strangerRpm, true, 0},
        {"unsigned, not listed", &material().unsignedRpm, false, 1},
        {"unsigned, listed", &material().unsignedRpm, true, 0},
        {"the maker's, one byte changed", &material().tamperedRpm, false, 1},
    };
    for (const Row& row : rows) {
        std::remove(staged("p.rpm").c_str());
        // The trusted list goes as well, so a row marked as not listed really has none from the
        // row before.
        std::remove((m_trust + "/" + kList).c_str());
        stage(*row.package, "p.rpm");
        if (row.listed) {
            trustChecksums(kList, {"p.rpm"});
        }
        EXPECT_EQ(verify(), row.answer) << row.what << "\n" << logText();
    }
    // The log is not cleared between the rows, so these two messages may come from any of them.
    EXPECT_TRUE(logged("Signer information for the component=[p.rpm] verified."));
    EXPECT_TRUE(logged("Signer information for the component=[p.rpm] not available in the list"));
}

TEST_F(Components, TheImportedKeyListAbsentEmptyOrFilled)
{
    installKey(material().maker);
    stage(material().makerRpm, "p.rpm");
    // The form in which a package is recorded in the file: its name followed by a semicolon.
    const std::string recorded = material().maker.package + ";";
    struct Row
    {
        const char* what;
        const char* content; // nullptr: no file
        int answer;
        std::string after;
    };
    // An absent file fails and stays unwritten, while an empty one is filled and passes. The
    // filled row expects the same text afterwards, so a known package is not recorded a second
    // time.
    const Row rows[] = {
        {"absent", nullptr, 1, ""},
        {"empty: filled with the known packages", "", 0, recorded},
        {"filled", recorded.c_str(), 0, recorded},
    };
    for (const Row& row : rows) {
        m_syslog.clear();
        std::remove(nuvtest::path("/opt/nuv/.GPGimportkeys").c_str());
        if (row.content != nullptr) {
            writeImportedKeys(row.content);
        }
        EXPECT_EQ(verify(), row.answer) << row.what;
        EXPECT_EQ(importedKeys(), row.after) << row.what;
    }
    // The absent case is run once more because the later rows cleared its message from the log.
    std::remove(nuvtest::path("/opt/nuv/.GPGimportkeys").c_str());
    verify();
    EXPECT_TRUE(logged("GPG key imported list was empty. Verification failed for [p.rpm]"));
}

TEST_F(Components, HostileNamesStayInertOperands)
{
    installKey(material().maker);
    writeImportedKeys("");
    // Names that begin with a dash could be read as options, the space and the quote could split
    // or end a word in a shell, and the last one would create the file "pwned" if a shell expanded
    // it.
    const std::string names[] = {"-rf.rpm", "--checksig.rpm", "a b.rpm", "it's.rpm", "$(touch pwned).rpm"};
    for (const std::string& name : names) {
        stage(material().makerRpm, name);
    }
    // The same is tried on the checksum route, where a leading dash would reach a different
    // command.
    nuvtest::writeFile(staged("-x.vqexe"), "x");
    trustChecksums(kList, {"-x.vqexe"});
    EXPECT_EQ(verify(), 0) << logText();
    EXPECT_FALSE(nuvtest::exists(staged("pwned")));
    // A command run from a name could have started in the staging directory or in the test's own
    // working directory, so both are looked at.
    EXPECT_FALSE(nuvtest::exists("pwned"));
    EXPECT_TRUE(logged("Signer information for the component=[--checksig.rpm] verified."));
}

TEST_F(Components, ANameCannotPoseAsTheVerdictOfAnother)
{
    installKey(material().maker);
    writeImportedKeys("");
    stage(material().tamperedRpm, "a.rpm");
    // What rpm prints for this name starts with the line "<staging>/a.rpm:" followed by
    // a passing signature line of the maker's key.
    const std::string posing =
        "a.rpm:\n    Header V4 RSA Signature, key ID " + material().maker.shortId + ": OK\nz.rpm";
    // This package really is signed by the maker, so its contents give no cause for a failure. It
    // is refused for its name, whose line break the log shows as \x0a.
    stage(material().makerRpm, posing);
    EXPECT_EQ(verify(), 1);
    EXPECT_TRUE(logged("The component [a.rpm:\\x0a    Header V4 RSA Signature")) << "shown printable\n" << logText();
    EXPECT_TRUE(logged("] has a name that")) << logText();
    // The point of the test: a.rpm was changed after signing, and the forged line must not be
    // taken as its verdict.
    EXPECT_FALSE(logged("Signer information for the component=[a.rpm] verified."));
}

TEST_F(Components, WithoutRpmOnThePathRpmPackagesFail)
{
    stage(material().makerRpm, "p.rpm");
    const std::string empty = nuvtest::root() + "/emptybin";
    nuvtest::makeDirs(empty);
    // PATH leads to an empty directory, so rpm cannot be found by name. A check that could not run
    // has to count as a failure, not as a pass with nothing to report.
    nuvtest::ScopedEnv path("PATH", empty.c_str());
    bool known = true;
    EXPECT_EQ(verifier().importKnownKeys(known), 1);
    EXPECT_EQ(verify(), 1);
    EXPECT_TRUE(logged("Process start failed with command : rpm -q gpg-pubkey"));
    EXPECT_TRUE(logged("RPM Checksig verification failed to run. Staging will not proceed."));
}

TEST_F(Components, TwoInstalledKeysWithOneShortIdMatchBoth)
{
    // The first two lines match, and the id is compared without regard to case. The others are
    // near misses: an id shifted by one digit, a longer prefix, a second number of four digits
    // instead of eight, and the text rpm prints when no key is installed.
    const QString listing = QStringLiteral("gpg-pubkey-deadbeef-11111111\ngpg-pubkey-deadbeef-22222222\n"
                                           "gpg-pubkey-0deadbee-33333333\nxgpg-pubkey-deadbeef-44444444\n"
                                           "gpg-pubkey-deadbeef-5555\npackage gpg-pubkey is not installed\n");
    EXPECT_EQ(
        CSecurityUtilityLinux::installedKeyPackages(listing, QStringLiteral("DEADBEEF")),
        QStringList({QStringLiteral("gpg-pubkey-deadbeef-11111111"), QStringLiteral("gpg-pubkey-deadbeef-22222222")}));
    // "beef" is just the end of the id, and a partial id matches nothing.
    EXPECT_TRUE(CSecurityUtilityLinux::installedKeyPackages(listing, QStringLiteral("beef")).isEmpty());
}

TEST_F(Components, SignatureAndKnownKeyOfOnePackage)
{
    installKey(material().maker);
    installKey(material().stranger);
    struct Row
    {
        const char* what;
        const std::string* package;
        int signature;
        int knownKey;
    };
    // In both columns 0 means yes. The two answers are independent: the tampered package still
    // names the maker's key, so hasKnownKey gives 0 while the signature gives 1, and the
    // stranger's package is the reverse. Neither answer alone is enough to accept a package.
    const Row rows[] = {
        {"maker", &material().makerRpm, 0, 0},
        {"stranger", &material().strangerRpm, 0, 1},
        {"unsigned", &material().unsignedRpm, 1, 1},
        {"tampered", &material().tamperedRpm, 1, 0},
        {"a description posing as the signature", &material().posingRpm, 1, 1},
    };
    CSecurityUtilityLinux v = verifier();
    for (const Row& row : rows) {
        const QString path = QString::fromStdString(*row.package);
        EXPECT_EQ(v.verifyRpmSignature(path), row.signature) << row.what;
        EXPECT_EQ(v.hasKnownKey(path), row.knownKey) << row.what;
    }
    // A signature that passed as known above is unknown to a verifier built without keys, so the
    // answer depends on the verifier's own keys and not on what is installed.
    EXPECT_EQ(verifier({}).hasKnownKey(QString::fromStdString(material().makerRpm)), 1) << "no known keys";
}
