// The downgrade check before a bundle is applied: the installed version from esxcli
// against the one the bundle's file name offers, and the removal that follows.
#include "installtest.h"

#include <filesystem>

using installtest::Call;
using installtest::Calls;
using installtest::InstallTest;

// Installs bundles against a simulated esxcli and checks when an installed component is removed
// first. The file name gives both sides of the question: the part before "_" is the component
// esxcli is asked for, and the part between "_" and "-" is the offered version. The versions are
// compared piece by piece, and only a lower offered one leads to a removal before the bundle is
// applied. The last test calls the comparison and the splitting of single pieces directly.
TEST_F(InstallTest, AnOfferedVersionBelowTheInstalledOneRemovesTheComponentFirst)
{
    struct Row
    {
        const char* file;
        const char* installed; // null: not installed
        // The first differing piece decides: 7.0.9 over 7.1.2 is a downgrade because 0 < 1,
        // although 9 > 2. 7.1.0 over 7.1 is none, as the extra zero does not make it lower. 1.10
        // is below 1.10a, and the "x" of 2.x counts as -1, so 2.0 is above it.
        bool removed;
        const char* logs;
    } rows[] = {
        {"comp_7.0.9-1.zip", "7.1.2", true, nullptr},
        {"comp_7.1.2-1.zip", "7.1.2", false, nullptr},
        {"comp_7.1.0-1.zip", "7.1", false, nullptr},
        {"comp_1.10b-1.zip", "1.10a", false, nullptr},
        {"comp_1.10a-1.zip", "1.10b", true, nullptr},
        {"comp_1.10-1.zip", "1.10a", true, nullptr},
        {"comp_2.0-1.zip", "2.x", false, "Minor field value in version is set to -1"},
        {"comp_1.2.3-1.zip", "1.2.3-2", false, "Component installed version is 1.2.3"},
        // Without the build part the archive's ending is no part of the version.
        {"comp_1.2.3.zip", "1.2.3", false, nullptr},
        {"comp_1.2.3.zip", "1.2.4", true, nullptr},
        {"comp_x.y-1.zip", "1.0", false, "The version [x.y] offered by comp_x.y-1.zip cannot be read"},
        {"comp_-1.zip", "1.0", false, "cannot be read"},
        {"comp_2.0-1.zip", nullptr, false, "Component comp_2.0-1.zip is not installed on the server"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.file) + " over " + (row.installed ? row.installed : "nothing"));
        // Drops what the previous row left in the simulation. The checks expect exactly one query
        // per row, and the row without an installed version relies on none being left over.
        std::filesystem::remove_all(nuvtest::root() + "/sim");
        m_syslog.clear();
        knownBundle(row.file, "comp", "2.0");
        if (row.installed != nullptr) {
            nuvtest::sim::setState("esxcli", "components/comp", std::string(row.installed) + "\n");
        }
        download("driver.zip", {{row.file, "bundle"}});
        EXPECT_EQ(deploy("driver.zip"), 0);
        EXPECT_EQ(esxcli({"--formatter=keyvalue"}),
                  Calls({{"--formatter=keyvalue", "software", "component", "get", "-n", "comp"}}));
        // Cuts off the four characters of ".zip". For comp_7.0.9-1.zip the removal's output is
        // then expected in comp_7.0.9-1_uninstallOutput.log.
        const std::string base = std::string(row.file).substr(0, std::string(row.file).size() - 4);
        // The answer to the version query is kept in a file only for a while and must be gone
        // afterwards, whereas the output of a removal stays.
        EXPECT_FALSE(nuvtest::exists(nuvtest::path("/opt/nuv/tmp/" + base + "_componentDetails.log")));
        const Calls removals = esxcli({"software", "component", "remove"});
        if (row.removed) {
            EXPECT_EQ(removals, Calls({{"software", "component", "remove", "-n", "comp"}}));
            EXPECT_TRUE(logged("Downgrade scenario is detected.Component comp will be uninstalled before upgrade"));
            const std::string output =
                nuvtest::readFile(nuvtest::path("/opt/nuv/tmp/" + base + "_uninstallOutput.log"));
            EXPECT_NE(output.find("Removal Result"), std::string::npos) << output;
        } else {
            EXPECT_TRUE(removals.empty());
        }
        // Rows without a text make no statement about the log.
        if (row.logs != nullptr) {
            EXPECT_TRUE(logged(row.logs)) << logText();
        }
        EXPECT_TRUE(cleanedUp());
    }
}

TEST_F(InstallTest, BundlesWithoutAComparableVersionAreNeverRemoved)
{
    // No "_": the whole name is the component, which the host does not have.
    knownBundle("comp.zip", "comp", "2.0");
    // 9.9 is far above the offered 2.0, so a comparison would lead to a removal. The query goes
    // out for "comp.zip", though, and finds nothing under that name.
    nuvtest::sim::setState("esxcli", "components/comp", "9.9\n");
    download("driver.zip", {{"comp.zip", "bundle"}});
    EXPECT_EQ(deploy("driver.zip"), 0);
    EXPECT_EQ(esxcli({"--formatter=keyvalue"}),
              Calls({{"--formatter=keyvalue", "software", "component", "get", "-n", "comp.zip"}}));

    // The program's own package is never compared.
    knownBundle("nuvComponent_6.6.0-1.zip", "nuvComponent", "6.6.0");
    nuvtest::sim::setState("esxcli", "components/nuvComponent", "9.9\n");
    download("own.zip", {{"nuvComponent_6.6.0-1.zip", "bundle"}});
    EXPECT_EQ(deploy("own.zip"), 0);
    // The simulation is not reset between the two deployments, so the one query counted here is
    // still that for comp.zip. The second deployment added none.
    EXPECT_EQ(esxcli({"--formatter=keyvalue"}).size(), 1u);
    EXPECT_TRUE(esxcli({"software", "component", "remove"}).empty());
}

TEST_F(InstallTest, ARemovalFollowedByAFailedApplyIsAnErrorInTheLogAndTheLogText)
{
    // One unknown output for each of the two apply attempts, so that the retry fails as well.
    knownBundle("comp_7.0.9-1.zip", "comp", "7.0.9", {installtest::kUnknownOutput, installtest::kUnknownOutput});
    nuvtest::sim::setState("esxcli", "components/comp", "7.1.2\n");
    download("driver.zip", {{"comp_7.0.9-1.zip", "bundle"}});
    // The failed update does not show in this answer, which is 0 as for a success. It is reported
    // through the result word and the log text.
    EXPECT_EQ(deploy("driver.zip"), 0);
    EXPECT_EQ(m_word, QStringLiteral("UpdateFailed"));
    // Removed on the first attempt; the retry finds nothing installed to remove.
    EXPECT_EQ(esxcli({"software", "component", "remove"}).size(), 1u);
    EXPECT_EQ(esxcli({"software", "component", "apply"}).size(), 2u);
    EXPECT_TRUE(logged("[ERROR]"));
    EXPECT_TRUE(logged("Component comp version 7.1.2 was removed for the downgrade to comp_7.0.9-1.zip"));
    // The removal is also named in the text kept for the installation, so a reader of that text
    // learns that the old version 7.1.2 is gone although the new one was not applied.
    EXPECT_NE(m_log.indexOf(QStringLiteral("Component comp version 7.1.2 was removed before this installation")), -1);
    EXPECT_TRUE(m_log.contains(QStringLiteral("Return Code : -1")));
}

TEST(InstallVersionPieces, LettersCountOnlyAfterTheDigitsThatLeadThem)
{
    struct Row
    {
        const char* text0;
        int number0;
        // Chooses which of the two values counts: the text if true, otherwise the number. The rows
        // fill the unused one with "" or 0.
        bool isText0;
        const char* text1;
        int number1;
        bool isText1;
        // Negative, zero or positive as the first piece is lower, equal or higher. Digits are
        // compared first, so 9z is below 10. With equal digits the letters decide, 10a before 10b,
        // and a piece without letters comes before one with them.
        int answer;
    } rows[] = {
        {"", 3, false, "", 3, false, 0},     {"", 4, false, "", 3, false, 1},    {"10a", 0, true, "10b", 0, true, -1},
        {"10b", 0, true, "10a", 0, true, 1}, {"10a", 0, true, "", 10, false, 1}, {"", 10, false, "10a", 0, true, -1},
        {"9z", 0, true, "", 10, false, -1},  {"1a2", 0, true, "1a", 0, true, 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(CInstall::compareVersionPieces(QString::fromLatin1(r.text0), r.number0, r.isText0,
                                                 QString::fromLatin1(r.text1), r.number1, r.isText1),
                  r.answer)
            << r.text0 << r.number0 << " vs " << r.text1 << r.number1;
    }
    // What follows the letters is dropped, which is why "1a2" and "1a" compare as equal above.
    EXPECT_EQ(CInstall::splitVersionPiece(QStringLiteral("1a2")),
              QStringList({QStringLiteral("1"), QStringLiteral("a")}));
    // Without leading digits the first part is empty, but it is still there, so the letters are in
    // second place in both cases.
    EXPECT_EQ(CInstall::splitVersionPiece(QStringLiteral("ab")), QStringList({QString(), QStringLiteral("ab")}));
}
