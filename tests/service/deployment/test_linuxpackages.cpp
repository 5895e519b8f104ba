// The installer's operations for RPM and DEB based hosts, which no flow of this build
// uses: lightly, with Debian's real dpkg-deb, dpkg and rpm.
#include "cinstall.h"
#include "loggedtest.h"

#include <QProcess>

#include <filesystem>

namespace {
// Fixture for the installer's package helpers: it builds small real .deb files with dpkg-deb and
// writes the component.xml files that the reboot questions read. All of it lies below the case's
// root.
class LinuxPackages : public nuvtest::LoggedTest
{
protected:
    // A package "zqfw" holding the given paths, built with dpkg-deb.
    std::string buildDeb(const std::vector<std::string>& files)
    {
        const std::string tree = nuvtest::root() + "/debtree";
        // Files of an earlier build would otherwise be packed again. The entry point test builds a
        // package with setups and then an empty one, which must not inherit them.
        std::filesystem::remove_all(tree);
        nuvtest::writeFile(tree + "/DEBIAN/control", "Package: zqfw\nVersion: 1.0\nArchitecture: all\n"
                                                     "Maintainer: Test <test@localhost>\nDescription: test\n");
        for (const std::string& f : files) {
            nuvtest::writeFile(tree + f, "#!/bin/sh\n", 0755);
        }
        // The name is the same for each build, so a second package replaces the first; a test has
        // to finish with one before it builds the next.
        const std::string deb = nuvtest::root() + "/zqfw_1.0_all.deb";
        int code = -1;
        QByteArray out;
        QByteArray err;
        // With --root-owner-group the entries are recorded as owned by root, whichever user runs
        // the test.
        EXPECT_TRUE(CGlobal::runProcessWithExitCode(QString(), QStringLiteral("dpkg-deb"),
                                                    {QStringLiteral("--root-owner-group"), QStringLiteral("--build"),
                                                     QString::fromStdString(tree), QString::fromStdString(deb)},
                                                    out, err, code, 60000));
        // An EXPECT and not an ASSERT, since ASSERT returns without a value and this method
        // returns the path.
        EXPECT_EQ(code, 0) << err.toStdString();
        return deb;
    }

    void writeComponentXml(const std::string& directory, const std::string& body)
    {
        nuvtest::writeFile(directory + "/component.xml", "<?xml version=\"1.0\"?>\n" + body);
    }
};

// A finished child that exited with the status, or was killed.
void finish(QProcess& process, const QString& script)
{
    // The script runs in a shell of its own, so "kill -9 $$" kills that shell and the process ends
    // by a signal instead of an exit status.
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
    // A failing ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(process.waitForFinished(30000));
}
} // namespace

// Exit status 1 asks for a reset in the general mapping but is a failure for rpm, where 2 asks for
// the reset. A child's end is then judged as a whole, with the signal and the rpm marker file
// taken into account.
TEST_F(LinuxPackages, ExitCodesGiveTheirWordsAndCodes)
{
    struct Row
    {
        int exit;
        const char* word;
        int code;
        const char* rpmWord;
        int rpmCode;
    } rows[] = {
        {0, "Success", 0, "Success", 0},
        {1, "SystemResetRequired", 1, "UpdateFailed", -1},
        {2, "AlreadyUpToDate", 2, "SystemResetRequired", 1},
        {7, "UpdateFailed", -1, "UpdateFailed", -1},
    };
    for (const Row& r : rows) {
        // No row expects 99, so a mapping that leaves the code unset is caught.
        int code = 99;
        EXPECT_EQ(CInstall::resultFromExitCode(r.exit, code).toStdString(), r.word) << r.exit;
        EXPECT_EQ(code, r.code) << r.exit;
        EXPECT_EQ(CInstall::resultFromRpmExitCode(r.exit, code).toStdString(), r.rpmWord) << r.exit;
        EXPECT_EQ(code, r.rpmCode) << r.exit;
    }

    struct ExitRow
    {
        const char* script;
        bool rpm;
        bool marker;
        const char* word;
        int code;
        // Kept apart from the word: the unknown status 3 and rpm's status 1 set it along with
        // UpdateFailed, while the killed child fails without it and SystemResetRequired does not
        // set it either.
        bool reboot;
    } exits[] = {
        {"exit 3", false, false, "UpdateFailed", -1, true},
        {"exit 1", false, false, "SystemResetRequired", 1, false},
        {"kill -9 $$", false, false, "UpdateFailed", -1, false},
        {"exit 0", true, true, "SystemResetRequired", 1, false},
        {"exit 0", true, false, "Success", 0, false},
        {"exit 1", true, false, "UpdateFailed", -1, true},
    };
    const std::string marker = nuvtest::path("/var/brk/zqx-rpm-reboot-required");
    for (const ExitRow& r : exits) {
        // Only one row leaves the marker, and it turns rpm's exit 0 into SystemResetRequired with
        // code 1. The following row has the same exit without a marker and gets Success.
        if (r.marker) {
            nuvtest::writeFile(marker, "");
        }
        QProcess process;
        finish(process, QString::fromLatin1(r.script));
        int code = 99;
        bool reboot = false;
        const QString package = QString::fromStdString(nuvtest::root() + "/zqfw.rpm");
        EXPECT_EQ(CInstall::interpretInstallExit(process, code, reboot, r.rpm, package).toStdString(), r.word)
            << r.script;
        EXPECT_EQ(code, r.code) << r.script;
        EXPECT_EQ(reboot, r.reboot) << r.script;
        // The marker has to be used up by the call, or it would turn the next rpm success into a
        // reset request too.
        EXPECT_FALSE(nuvtest::exists(marker)) << r.script;
    }
}

// Goes through the data file's three conditions: no file, a file without the reboot element, and a
// file with it. The last one stays in place for the package check that follows.
TEST_F(LinuxPackages, APackagesOwnDataSaysWhetherItNeedsAReboot)
{
    const std::string data = nuvtest::path("/usr/share/nuvarro/zqfw");
    QString value;
    EXPECT_FALSE(CInstall::readRebootRequired(QString::fromStdString(data), value));
    EXPECT_TRUE(logged("Failed to open component.xml file"));
    writeComponentXml(data, "<product_version><installation><other value=\"no\"/></installation></product_version>");
    EXPECT_FALSE(CInstall::readRebootRequired(QString::fromStdString(data), value));
    EXPECT_TRUE(logged("reboot value is empty in component.xml"));
    writeComponentXml(data, "<product_version><installation><reboot_required value=\"YES\"/></installation>"
                            "</product_version>");
    EXPECT_TRUE(CInstall::readRebootRequired(QString::fromStdString(data), value));
    // The value comes back as written, capitals included.
    EXPECT_EQ(value, QStringLiteral("YES"));

    // The control file names the package zqfw, which is also the last part of the data directory
    // above, where component.xml still says YES.
    const std::string deb = buildDeb({"/usr/lib/zqfw/zqsetup"});
    EXPECT_TRUE(CInstall::isDebRebootRequired(QString::fromStdString(deb)));
    EXPECT_TRUE(logged("Package name is zqfw"));
    EXPECT_FALSE(nuvtest::exists(nuvtest::root() + "/zqfw_1.0_all.log"));
    // Not an RPM: the name query fails and no reboot is claimed.
    EXPECT_FALSE(CInstall::isRpmRebootRequired(QString::fromStdString(deb)));
}

TEST_F(LinuxPackages, TheEntryPointIsTheSetupOfThePreferredEnding)
{
    const std::string deb = buildDeb({"/usr/lib/zqfw/a.zqsetup", "/usr/lib/zqfw/zqsetup", "/usr/lib/zqfw/b.zqsetup"});
    QString name;
    QString path;
    EXPECT_EQ(CInstall::findDebEntryPoint(QString::fromStdString(deb), name, path), 0);
    EXPECT_EQ(name, QStringLiteral("zqsetup"));
    EXPECT_EQ(path, QStringLiteral("./usr/lib/zqfw/zqsetup"));

    const std::string none = buildDeb({});
    EXPECT_EQ(CInstall::findDebEntryPoint(QString::fromStdString(none), name, path), 1);
    EXPECT_TRUE(logged("Firmware DEB's entry point is missing in the package"));
    // The same Debian file is handed to the RPM finder, which can read no entry point from it and
    // gives the same answer as for a package without one.
    EXPECT_EQ(CInstall::findRpmEntryPoint(QString::fromStdString(none), name, path), 1);
    EXPECT_TRUE(logged("Firmware RPM's entry point is missing in the package"));
}
