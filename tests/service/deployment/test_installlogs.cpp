// The component log the installers share, its newest section, and the log kept per
// component in the work directory.
#include "installtest.h"

#include "installcommands.h"

#include <filesystem>
#include <unistd.h>

using installtest::InstallTest;

namespace {
// Checks how the shared component log is opened, how its newest section is read back and how such
// a text is kept per component. openComponentLog() appends a banner for each installation,
// readInstallOutput() returns what follows the last banner with the banner put in front again, and
// writeComponentLog() replaces the component's own file below the work directory. The tests call
// these methods directly on the fixture's installer.
const std::string kBanner = InstallCommands::kInstallationLogBanner;
// The path as the program knows it. Every use here goes through nuvtest::path(), which gives the
// place the test works on.
const std::string kComponentLog = "/var/brk/Component.log";
} // namespace

TEST_F(InstallTest, TheNewestSectionOfTheComponentLogIsTheInstallationLog)
{
    struct Row
    {
        const char* what;
        const char* content; // null: no component log
        // Asks for a last line with the return code passed to the call, "Return Code:\t3" here. If
        // there is no log, the answer is the missing-log text alone, even with this set.
        bool withReturnCode;
        // Of three sections only "three\n" is left behind the banner, and a log without a banner
        // is taken whole. Form feed, escape, delete and \x01 are dropped, while tab, line feed,
        // carriage return, backspace and vertical tab stay.
        std::string answer;
    } rows[] = {
        {"three sections",
         "\n=============== Nuvarro Tool Installation Log ===============\none\n"
         "\n=============== Nuvarro Tool Installation Log ===============\ntwo\n"
         "\n=============== Nuvarro Tool Installation Log ===============\nthree\n",
         false, kBanner + "three\n"},
        {"no banner", "written by hand\n", false, kBanner + "written by hand\n"},
        {"no component log", nullptr, true, InstallCommands::kMissingLogText},
        {"control characters",
         "a\fb\x1b"
         "c\td\ne\rf\bg\vh\x7fi\x01\n",
         false, kBanner + "abc\td\ne\rf\bg\vhi\n"},
        {"return code", "\n=============== Nuvarro Tool Installation Log ===============\nflashed\n", true,
         kBanner + "flashed\nReturn Code:\t3\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ::unlink(nuvtest::path(kComponentLog).c_str());
        if (row.content != nullptr) {
            nuvtest::writeFile(nuvtest::path(kComponentLog), row.content);
        }
        EXPECT_EQ(m_install.readInstallOutput(3, row.withReturnCode).toStdString(), row.answer);
    }
}

TEST_F(InstallTest, OpeningTheComponentLogAppendsOneBannerPerInstallation)
{
    // The directory must be missing at first, because the test expects the first call to create
    // it.
    ASSERT_FALSE(nuvtest::exists(nuvtest::path("/var/brk")));
    EXPECT_EQ(m_install.openComponentLog(QStringLiteral("fw_VMw.zip")), 0);
    EXPECT_TRUE(logged("Directory " + nuvtest::path("/var/brk") + " created successfully."));
    EXPECT_EQ(m_install.openComponentLog(QStringLiteral("fw.rpm")), 0);
    const std::string log = nuvtest::readFile(nuvtest::path(kComponentLog));
    // Two banners in direct succession show that the call for fw_VMw.zip wrote nothing after its
    // own. Only the one for fw.rpm adds the source and date lines.
    EXPECT_EQ(log.substr(0, 2 * kBanner.size()), kBanner + kBanner);
    EXPECT_NE(log.find("\n\nSource:   fw.rpm\nLog Date: "), std::string::npos);

    // A directory in the log's place: no installer can be given a log.
    ::unlink(nuvtest::path(kComponentLog).c_str());
    nuvtest::makeDirs(nuvtest::path(kComponentLog));
    EXPECT_EQ(m_install.openComponentLog(QStringLiteral("fw_VMw.zip")), 1);
    EXPECT_TRUE(logged("Unable to open/create file " + nuvtest::path(kComponentLog)));
}

TEST_F(InstallTest, EachComponentKeepsItsLastInstallationLog)
{
    struct Row
    {
        const char* file;
        // Every trailing ".zip" is cut off before ".log" is added, so a.zip.zip gives a.log, while
        // another ending such as ".vmexe" stays in the name.
        const char* written; // below the work directory; null: refused
    } rows[] = {
        {"fw_VMw.zip", "/localhost/fw_VMw.log"},
        {"pkg.vmexe", "/localhost/pkg.vmexe.log"},
        {"a.zip.zip", "/localhost/a.log"},
        {"../escape.zip", nullptr},
        {"", nullptr},
    };
    const std::string work = nuvtest::path("/opt/nuv/tmp");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        EXPECT_EQ(m_install.writeComponentLog(QString::fromLatin1(row.file), QStringLiteral("first")),
                  row.written ? 0 : 1);
        if (row.written != nullptr) {
            EXPECT_EQ(m_install.writeComponentLog(QString::fromLatin1(row.file), QStringLiteral("second")), 0);
            // Only the second text is left, so a write replaces the earlier log and does not
            // append to it.
            EXPECT_EQ(nuvtest::readFile(work + row.written), "second");
        }
    }
    // This is where the refused name would lead from the work directory.
    EXPECT_FALSE(nuvtest::exists(nuvtest::path("/opt/nuv/escape.log")));
    EXPECT_TRUE(logged("Not able to open component log file [../escape.log] to write the log"));

    // Without a "localhost" directory of its own the log goes to the work directory.
    std::filesystem::remove_all(work + "/localhost");
    // A plain file occupies the name, so no directory can be created there.
    nuvtest::writeFile(work + "/localhost", "a file");
    EXPECT_EQ(m_install.writeComponentLog(QStringLiteral("fw_VMw.zip"), QStringLiteral("text")), 0);
    EXPECT_EQ(nuvtest::readFile(work + "/fw_VMw.log"), "text");
}
