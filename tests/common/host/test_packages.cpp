/*
 * Covers the handling of update packages: unpacking archives, choosing the component that suits
 * the host release, reading update manager versions from file names and removing its temporary
 * directory. writeZip builds the archives, including damaged ones and ones with names or sizes
 * that must be refused, and the host release comes from the simulated rizere tool. Most tests run
 * a table of rows over shared state such as the log, an archive name or the tool's settings, so
 * the loops reset what the next row depends on.
 */
#include "componentarchive.h"
#include "loggedtest.h"
#include "simhost.h"
#include "statuscode.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {
using nuvtest::rootPath;

using Entry = nuvtest::ZipEntry;
using nuvtest::writeZip;

// Lists a tree as relative paths, each directory with a trailing slash and directly followed by
// its content, for example "pkg/", "pkg/inner/", "pkg/inner/a.vmexe64". Hidden entries are
// included, so a stray dot file would make a comparison fail.
QStringList treeOf(const QString& dir)
{
    QStringList found;
    // A std::function and not a plain lambda, because the body has to call itself by name. It
    // captures by reference, which holds as long as it is used only within treeOf.
    std::function<void(const QString&, const QString&)> walk = [&](const QString& at, const QString& prefix) {
        for (const QFileInfo& e :
             QDir(at).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
            found << prefix + e.fileName() + (e.isDir() ? QStringLiteral("/") : QString());
            if (e.isDir()) {
                walk(e.absoluteFilePath(), prefix + e.fileName() + QLatin1Char('/'));
            }
        }
    };
    walk(dir, QString());
    return found;
}

class UpdatePackages : public nuvtest::LoggedTest
{
protected:
    void TearDown() override
    {
        // The component choice test changes this global, and later tests in the same process rely
        // on it being true.
        gPreferOfflineBundle = true;
        LoggedTest::TearDown();
    }

    // As a member it is in force before the test body starts and until after TearDown.
    nuvtest::sim::ScopedSimPath m_simPath;
};
} // namespace

TEST_F(UpdatePackages, ArchiveExtractsNestedDirectoriesAndFiles)
{
    const std::string zip = nuvtest::root() + "/component.zip";
    // No entry exists for implicit/ or implicit/dir/, so extraction has to make the parents of a
    // file itself. The non-ASCII name is split into two literals because a hex escape takes every
    // hex digit that follows, so the "e" would become part of \x9f. The last field of that entry
    // marks its name as UTF-8.
    writeZip(zip, {{"pkg/", "", 040755},
                   {"pkg/inner/", ""},
                   {"pkg/inner/a.vmexe64", "payload"},
                   {"top.txt", std::string(3 * 1024 * 1024, 'z')},
                   {"implicit/dir/f.txt", "f"},
                   {"gr\xc3\xbc\xc3\x9f"
                    "e.txt",
                    "u", 0, true}});
    const QString target = rootPath("/opt/nuv/tmp/extract");
    ASSERT_EQ(CGlobal::unzipArchive(QString::fromStdString(zip), target), 0);
    EXPECT_EQ(treeOf(target),
              QStringList({QStringLiteral("grüße.txt"), QStringLiteral("implicit/"), QStringLiteral("implicit/dir/"),
                           QStringLiteral("implicit/dir/f.txt"), QStringLiteral("pkg/"), QStringLiteral("pkg/inner/"),
                           QStringLiteral("pkg/inner/a.vmexe64"), QStringLiteral("top.txt")}));
    EXPECT_EQ(nuvtest::readFile(nuvtest::path("/opt/nuv/tmp/extract/pkg/inner/a.vmexe64")), "payload");
    // 3 MiB is 3145728 bytes; comparing the size shows that the large entry was written to its
    // end.
    EXPECT_EQ(QFileInfo(target + QStringLiteral("/top.txt")).size(), 3 * 1024 * 1024);
}

TEST_F(UpdatePackages, HostileArchivesAreRefusedBeforeAnythingIsWritten)
{
    // Most rows put a harmless ok.txt first, so an extraction that checked each entry only when
    // reaching it would already have written something. The mode 0120777 marks an entry as a
    // symbolic link whose data is the link's target.
    struct Row
    {
        const char* name;
        std::vector<Entry> entries;
        // Control characters appear as codes of their character, not of their bytes: the UTF-8
        // pair c2 9b is the single character U+009B and is logged as \x9b. In the last row 200
        // entries each declare 2000000000 bytes, together 400000000000, though each holds only
        // four. The check therefore adds up declared sizes, and the row needs the free space to be
        // below that sum.
        const char* message;
    } rows[] = {
        {"parent directory", {{"ok.txt", "ok"}, {"../escaped.txt", "x"}}, "Refusing to extract ../escaped.txt"},
        {"inner parent", {{"ok.txt", "ok"}, {"a/../../escaped.txt", "x"}}, "Refusing to extract a/../../escaped.txt"},
        {"absolute name", {{"ok.txt", "ok"}, {"/escaped.txt", "x"}}, "Refusing to extract /escaped.txt"},
        {"link entry", {{"ok.txt", "ok"}, {"link", "/etc/passwd", 0120777}}, "Refusing to extract link"},
        // Names that would reach console logs and log lines as they stand; logged as codes.
        {"line break and escape",
         {{"ok.txt", "ok"}, {"evil\nname\x1b[31m.vmexe64", "x"}},
         "Refusing to extract evil\\x0aname\\x1b[31m.vmexe64"},
        {"tab", {{"a\tb.zip", "x"}}, "Refusing to extract a\\x09b.zip"},
        {"delete", {{"a\x7f.zip", "x"}}, "Refusing to extract a\\x7f.zip"},
        {"control character of Latin-1", {{"a\x85.zip", "x"}}, "Refusing to extract a\\x85.zip"},
        {"control character of UTF-8", {{"a\xc2\x9b.zip", "x", 0, true}}, "Refusing to extract a\\x9b.zip"},
        {"more than the free space", std::vector<Entry>(200, Entry{"big.bin", "tiny", 0, false, 2000000000}),
         "needs 400000000000 bytes"},
    };
    for (const Row& row : rows) {
        m_syslog.clear();
        const std::string zip = nuvtest::root() + "/hostile.zip";
        ::unlink(zip.c_str());
        writeZip(zip, row.entries);
        // The target does not exist beforehand and lies one level deeper than usual, so
        // "../escaped.txt" would land in the extract directory, where the test looks for it.
        const QString target = rootPath("/opt/nuv/tmp/extract/inner");
        EXPECT_EQ(CGlobal::unzipArchive(QString::fromStdString(zip), target), 1) << row.name;
        EXPECT_TRUE(logged(row.message)) << row.name << ": " << m_syslog.text();
        // Not even the target directory may be made, which shows that all entries are checked
        // before the first write.
        EXPECT_FALSE(nuvtest::exists(target.toStdString())) << row.name;
        EXPECT_FALSE(nuvtest::exists(nuvtest::path("/opt/nuv/tmp/extract/escaped.txt"))) << row.name;
        EXPECT_FALSE(nuvtest::exists(nuvtest::root() + "/escaped.txt")) << row.name;
    }
}

TEST_F(UpdatePackages, AnEntryFailingItsCheckIsReportedAsSuchAndRemoved)
{
    struct Row
    {
        const char* name;
        // The last field is the declared size. "payload" has 7 bytes, so with 7 declared only the
        // checksum can be wrong, while with 9 declared the data ends two bytes early.
        Entry bad;
        const char* message;
    } rows[] = {
        // Stored as it is with a checksum of 0, which the bytes do not have.
        {"checksum", {"bad.bin", "payload", 0, false, 7}, "The data of bad.bin fails its CRC check"},
        {"short",
         {"bad.bin", "payload", 0, false, 9},
         "Only 7 bytes are read from bad.bin whereas actual file size is 9"},
    };
    for (const Row& row : rows) {
        m_syslog.clear();
        const std::string zip = nuvtest::root() + "/damaged.zip";
        ::unlink(zip.c_str());
        writeZip(zip, {{"first.txt", "1"}, row.bad});
        const QString target = rootPath("/opt/nuv/tmp/damaged");
        EXPECT_EQ(CGlobal::unzipArchive(QString::fromStdString(zip), target), 1) << row.name;
        EXPECT_TRUE(logged(row.message)) << row.name << ": " << m_syslog.text();
        EXPECT_FALSE(nuvtest::exists(target.toStdString() + "/bad.bin")) << row.name;
        // Damage shows only while the data is read, so entries extracted before it stay in place
        // and just the bad file is removed.
        EXPECT_EQ(nuvtest::readFile(target.toStdString() + "/first.txt"), "1") << row.name;
    }
}

TEST_F(UpdatePackages, LinksAlreadyInTheTargetDoNotLeadEntriesOutOfIt)
{
    // A sibling of the target area that the links point to; nothing in it may be changed or added
    // by an extraction.
    const std::string outside = nuvtest::root() + "/outside";
    const std::string target = nuvtest::path("/opt/nuv/tmp/linked");
    struct Row
    {
        const char* name;
        const char* link;       // made in the target
        std::string linkTarget; // where it points
        const char* entry;
        // What counts is where a link leads, not that it is one: the last row stays inside the
        // target and is accepted.
        int result;
    } rows[] = {
        {"directory link", "pkg", outside, "pkg/x.txt", 1},
        {"file link", "f.txt", outside + "/kept.txt", "f.txt", 1},
        {"dangling link", "d.txt", outside + "/missing.txt", "d.txt", 1},
        {"link to a directory inside", "in", target + "/sub", "in/x.txt", 0},
    };
    for (const Row& row : rows) {
        m_syslog.clear();
        // remove_all deletes a link itself and not what it points to, so both trees can be cleared
        // and rebuilt for each row without touching each other.
        std::filesystem::remove_all(target);
        std::filesystem::remove_all(outside);
        nuvtest::makeDirs(target + "/sub");
        nuvtest::writeFile(outside + "/kept.txt", "kept");
        ASSERT_EQ(::symlink(row.linkTarget.c_str(), (target + "/" + row.link).c_str()), 0) << row.name;
        const std::string zip = nuvtest::root() + "/linked.zip";
        ::unlink(zip.c_str());
        writeZip(zip, {{"first.txt", "1"}, {row.entry, "written"}});
        EXPECT_EQ(CGlobal::unzipArchive(QString::fromStdString(zip), QString::fromStdString(target)), row.result)
            << row.name;
        EXPECT_EQ(nuvtest::readFile(outside + "/kept.txt"), "kept") << row.name;
        // Writing through the directory link would make x.txt outside, and writing through the
        // dangling link would make missing.txt there.
        EXPECT_FALSE(nuvtest::exists(outside + "/x.txt") || nuvtest::exists(outside + "/missing.txt")) << row.name;
        // first.txt comes before the refused entry in the archive, so its absence shows that links
        // are looked for before anything is written.
        EXPECT_EQ(nuvtest::exists(target + "/first.txt"), row.result == 0) << row.name;
        if (row.result == 0) {
            // "in" points to sub, so the entry in/x.txt ends up as sub/x.txt.
            EXPECT_EQ(nuvtest::readFile(target + "/sub/x.txt"), "written") << row.name;
        } else {
            EXPECT_TRUE(logged("a link in")) << row.name;
        }
    }
}

TEST_F(UpdatePackages, UnreadableArchivesGiveOne)
{
    const std::string empty = nuvtest::root() + "/empty.zip";
    // An archive without entries gives the same result as a file that is no archive, so callers
    // never take it for a successful extraction.
    writeZip(empty, {});
    EXPECT_EQ(CGlobal::unzipArchive(QString::fromStdString(empty), rootPath("/out")), 1);
    const std::string text = nuvtest::root() + "/not.zip";
    nuvtest::writeFile(text, "not an archive");
    EXPECT_EQ(CGlobal::unzipArchive(QString::fromStdString(text), rootPath("/out")), 1);
    EXPECT_TRUE(logged("Unable to open the zip file " + text));
}

TEST_F(UpdatePackages, ComponentChoiceFollowsReleaseLevelAndBundlePreference)
{
    // For release 6.7.0, and when the release cannot be read, .vmexe wins over .vmexe64. Two zips
    // are ambiguous and metadata.zip is no component, so these rows find nothing.
    struct Row
    {
        const char* name;
        std::vector<const char*> files;
        const char* esxi; // the "rizere -v" line; null: the tool fails
        bool preferBundle;
        // Level 2 ignores the bundle preference: with it off, fw-VMw.zip is passed over at level 1
        // but still chosen at level 2.
        int level;
        int result;
        const char* chosen;
    } rows[] = {
        {"bundle preferred", {"fw-VMw.zip", "fw.vmexe64"}, "RIzere ESXi 7.0.3 build-1", true, 1, 0, "fw-VMw.zip"},
        {"bundle passed over", {"fw-VMw.zip", "fw.vmexe64"}, "RIzere ESXi 7.0.3 build-1", false, 1, 0, "fw.vmexe64"},
        {"older release", {"fw.vmexe", "fw.vmexe64"}, "RIzere ESXi 6.7.0 build-1", true, 1, 0, "fw.vmexe"},
        {"release unknown", {"fw.vmexe", "fw.vmexe64"}, nullptr, true, 1, 0, "fw.vmexe"},
        {"single zip", {"component.zip"}, "RIzere ESXi 7.0.3 build-1", true, 1, 0, "component.zip"},
        {"only bundle passed over", {"fw-VMw.zip"}, "RIzere ESXi 7.0.3 build-1", false, 1, 1, ""},
        {"two zips", {"a.zip", "b.zip"}, "RIzere ESXi 7.0.3 build-1", true, 1, 1, ""},
        {"metadata only", {"metadata.zip"}, "RIzere ESXi 7.0.3 build-1", true, 1, 1, ""},
        {"inner bundle", {"fw-VMw.zip", "fw.vmexe64"}, "RIzere ESXi 7.0.3 build-1", false, 2, 0, "fw-VMw.zip"},
        {"inner two zips", {"a.zip", "b.zip"}, "RIzere ESXi 7.0.3 build-1", true, 2, 1, ""},
    };
    for (const Row& row : rows) {
        m_syslog.clear();
        // The row's name gives each row its own directory, so files of earlier rows cannot
        // influence the choice.
        const std::string dir = nuvtest::root() + "/c/" + row.name;
        for (const char* f : row.files) {
            nuvtest::writeFile(dir + "/" + f, "x");
        }
        ::unlink((nuvtest::sim::stateDir("rizere") + "/exit").c_str());
        // The simulated tool keeps its settings between rows. The exit status of a failing row is
        // deleted above, and the version is overwritten whenever a row has one.
        if (row.esxi != nullptr) {
            nuvtest::sim::setState("rizere", "version", std::string(row.esxi) + "\n");
        } else {
            nuvtest::sim::setState("rizere", "exit", "1");
        }
        gPreferOfflineBundle = row.preferBundle;
        // A marker value, to show that a failed search leaves the caller's variable as it was.
        QString chosen = QStringLiteral("untouched");
        EXPECT_EQ(CGlobal::findComponentFiles(QString::fromStdString(dir), chosen, row.level), row.result) << row.name;
        if (row.result == 0) {
            EXPECT_EQ(chosen.toStdString(), row.chosen) << row.name;
        } else {
            EXPECT_EQ(chosen, QStringLiteral("untouched")) << row.name;
            EXPECT_TRUE(logged("No Firmware or Software component found")) << row.name;
        }
    }
}

TEST_F(UpdatePackages, SingleVmexePackage)
{
    const std::string dir = nuvtest::root() + "/v";
    nuvtest::makeDirs(dir);
    QString name;
    EXPECT_EQ(CGlobal::findSingleVmexePackage(QString::fromStdString(dir), name), 1);
    nuvtest::writeFile(dir + "/one.vmexe", "x");
    // The longer extension does not count as a second .vmexe file, so there is still exactly one
    // match.
    nuvtest::writeFile(dir + "/one.vmexe64", "x");
    ASSERT_EQ(CGlobal::findSingleVmexePackage(QString::fromStdString(dir), name), 0);
    EXPECT_EQ(name, QStringLiteral("one.vmexe"));
    // The extension is matched whatever its case, so this makes two candidates; the search then
    // fails instead of picking one.
    nuvtest::writeFile(dir + "/TWO.VMEXE", "x");
    EXPECT_EQ(CGlobal::findSingleVmexePackage(QString::fromStdString(dir), name), 1);
    EXPECT_TRUE(logged("but 2 number vmexe files found"));
}

TEST_F(UpdatePackages, UpdateManagerVersionFromBuildFileNames)
{
    // The digits between "xup" and "_b" are the version, with an optional "zq" in front and in any
    // case. The number and not the prefix decides the result: ZQXUP801 gives the debranded code,
    // zqxup720 alone the previous one. One newer version is enough, as in the first row, and no
    // build file at all counts as previous.
    struct Row
    {
        std::vector<const char*> files;
        QStringList versions;
        int result;
    } rows[] = {
        {{"xup800_b12.txt", "zqxup720_b3.txt"}, {QStringLiteral("800"), QStringLiteral("720")}, SC_XUPDebrandedVersion},
        {{"zqxup720_b3.txt", "notes.txt"}, {QStringLiteral("720")}, SC_XUPPreviousVersion},
        {{"ZQXUP801_B1.TXT"}, {QStringLiteral("801")}, SC_XUPDebrandedVersion},
        {{}, {}, SC_XUPPreviousVersion},
    };
    int n = 0;
    for (const Row& row : rows) {
        // The running number gives each row a fresh directory, so no build file of an earlier row
        // is read again.
        const std::string dir = nuvtest::root() + "/staging" + std::to_string(n++);
        nuvtest::makeDirs(dir);
        for (const char* f : row.files) {
            nuvtest::writeFile(dir + "/" + f, "x");
        }
        QStringList versions;
        EXPECT_EQ(CGlobal::readXUPVersion(QString::fromStdString(dir), versions), row.result) << dir;
        EXPECT_EQ(versions, row.versions) << dir;
    }
    // The log is not cleared between rows, so the message of any one of them satisfies this check.
    EXPECT_TRUE(logged("RetCode from readXUPVersion is: 78"));
}

TEST_F(UpdatePackages, UpdateManagerTempDirectoryGoesWhateverItsCase)
{
    // A hidden file two levels down makes sure that the removal is recursive and does not stop at
    // entries a plain listing leaves out.
    nuvtest::writeFile(nuvtest::path("/tmp/zqxup/logs/.hidden"), "x");
    nuvtest::writeFile(nuvtest::path("/tmp/other/keep"), "x");
    EXPECT_TRUE(CGlobal::removeUpdateManagerTempDirectory(true));
    EXPECT_FALSE(nuvtest::exists(nuvtest::path("/tmp/zqxup")));
    EXPECT_TRUE(nuvtest::exists(nuvtest::path("/tmp/other/keep")));
    // The directory is already gone, and having nothing to remove counts as success.
    EXPECT_TRUE(CGlobal::removeUpdateManagerTempDirectory(false));

    // A link planted in the shared directory goes as a link.
    nuvtest::writeFile(nuvtest::root() + "/precious/file", "keep");
    ::symlink((nuvtest::root() + "/precious").c_str(), nuvtest::path("/tmp/ZQXUP").c_str());
    EXPECT_TRUE(CGlobal::removeUpdateManagerTempDirectory(true));
    EXPECT_FALSE(nuvtest::exists(nuvtest::path("/tmp/ZQXUP")));
    // The file behind the link survives, so the removal did not descend through the link into the
    // directory it points to.
    EXPECT_EQ(nuvtest::readFile(nuvtest::root() + "/precious/file"), "keep");
}
