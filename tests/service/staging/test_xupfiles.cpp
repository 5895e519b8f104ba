// The update manager's files, checked by the trusted checksum list of its build version.
#include "verifiertest.h"

namespace {

class XupFiles : public verifiertest::VerifierTest
{
protected:
    void SetUp() override
    {
        VerifierTest::SetUp();
        nuvtest::writeFile(staged("xup9.2.1_b17.txt"), "build");
        nuvtest::writeFile(staged("gatherlogs.sh"), "#!/bin/sh\n", 0755);
        nuvtest::writeFile(staged("x64/xup_bin_x64"), "program", 0755);
        nuvtest::writeFile(staged("x64/libzqoncfg64.so"), "library");
    }
    int verify() { return verifier().verifyXupFiles(stagingDirectory()); }
};

} // namespace

TEST_F(XupFiles, TheListOfTheBuildVersionDecides)
{
    struct Row
    {
        const char* what;
        std::vector<std::string> listed;
        const char* changed; // a file changed after the list was made, or nullptr
        const char* besides; // a further file staged, or nullptr
        int answer;
        const char* logs;
    };
    const Row rows[] = {
        {"a matching list",
         {"gatherlogs.sh", "x64/xup_bin_x64", "x64/libzqoncfg64.so"},
         nullptr,
         nullptr,
         0,
         "The SHA512 verification of version=[9.2.1] has succeeded. Running verified XUP."},
        {"a changed byte",
         {"gatherlogs.sh", "x64/xup_bin_x64"},
         "x64/xup_bin_x64",
         nullptr,
         1,
         "x64/xup_bin_x64: FAILED"},
        {"a list not naming the program",
         {"gatherlogs.sh", "x64/libzqoncfg64.so"},
         nullptr,
         nullptr,
         1,
         "does not cover [x64/xup_bin_x64], which the program runs"},
        {"a list not naming the older program beside it",
         {"gatherlogs.sh", "x64/xup_bin_x64"},
         nullptr,
         "x64/zqxup_bin_x64",
         1,
         "does not cover [x64/zqxup_bin_x64]"},
        {"a list not naming the gatherer",
         {"./x64/xup_bin_x64"},
         nullptr,
         nullptr,
         1,
         "does not cover [gatherlogs.sh]"},
        {"signature files beside a matching list",
         {"gatherlogs.sh", "./x64/xup_bin_x64"},
         nullptr,
         "xup_linux64.hash",
         0,
         "[xup_linux64.hash] is not used"},
    };
    for (const Row& row : rows) {
        m_syslog.clear();
        nuvtest::writeFile(staged("x64/xup_bin_x64"), "program", 0755);
        std::remove(staged("x64/zqxup_bin_x64").c_str());
        std::remove(staged("xup_linux64.hash").c_str());
        trustChecksums("xup9.2.1.sha512", row.listed);
        if (row.changed != nullptr) {
            nuvtest::writeFile(staged(row.changed), "programme");
        }
        if (row.besides != nullptr) {
            nuvtest::writeFile(staged(row.besides), "more");
        }
        EXPECT_EQ(verify(), row.answer) << row.what;
        EXPECT_TRUE(logged(row.logs)) << row.what << "\n" << logText();
    }
}

TEST_F(XupFiles, AListFromTheImageIsReplacedByTheTrustedOne)
{
    trustChecksums("xup9.2.1.sha512", {"gatherlogs.sh", "x64/xup_bin_x64"});
    std::rename((m_trust + "/xup9.2.1.sha512").c_str(), staged("xup9.2.1.sha512").c_str());
    EXPECT_EQ(verify(), 1);
    EXPECT_TRUE(logged("The SHA512 file=[xup9.2.1.sha512] could not be copied"));
    EXPECT_TRUE(logged("could not be located in stagingDirectory"));
}

TEST_F(XupFiles, TheFirstPassingBuildVersionWins)
{
    nuvtest::writeFile(staged("xup9.0.0_b3.txt"), "an older build without a trusted list");
    trustChecksums("xup9.2.1.sha512", {"gatherlogs.sh", "x64/xup_bin_x64"});
    EXPECT_EQ(verify(), 0);
    EXPECT_TRUE(logged("The verification of XUP Files for version=[9.2.1] has succeeded."));
}

TEST_F(XupFiles, BuildFileNamesGiveTheirVersion)
{
    CSecurityUtilityLinux v = verifier();
    EXPECT_EQ(v.getXupVersionsFromBuildFiles({QStringLiteral("xup9.2.1b17.txt"), QStringLiteral("xup9.2.1_b17.txt"),
                                              QStringLiteral("zqxup7.4.0_b12.txt"), QStringLiteral("xup_b1.txt")}),
              QStringList({QStringLiteral("9.2.1"), QStringLiteral("7.4.0"), QString()}));
    EXPECT_TRUE(logged("The ZQXUP build filename is not correctly formatted"));
    std::remove(staged("xup9.2.1_b17.txt").c_str());
    EXPECT_EQ(verify(), 1);
    EXPECT_TRUE(logged("The ZQXUP version cannot be determined"));
}
