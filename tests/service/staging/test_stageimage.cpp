// "nuv -stage" against a hostile image, end to end: what the stage reads of the image
// (its bundle description, its bundle database) is taken only as the data it claims to
// be and within a bound, the names it shows reach the log only printable, and a package
// staged under its own spelling brings its own configuration.
#include "stagehost.h"

#include "nuvtest.h"
#include "xupstandin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using nuvtest::Baseline;
using stagehost::StageHost;

namespace {

const char kCopyFailed[] = "Components could not be copied to staging directory/swpackages; Staging Failed";
const char kVaultVersion[] = "VAULT-7.7";

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The log with its entries' long messages joined again (the logger cuts them into lines).
std::string unwrapped(std::string log)
{
    log.erase(std::remove(log.begin(), log.end(), '\n'), log.end());
    return log;
}

void nameInTheReport(const std::string& file, const std::string& name)
{
    nuvtest::xup::setState("stage", "combined",
                           "<?xml version=\"1.0\"?>\n<combinedreport><updatetobeappliedreport><system><needs_install>"
                           "<component><filename>" +
                               file + "</filename><name>" + name +
                               "</name><version>1.0</version></component></needs_install></system>"
                               "</updatetobeappliedreport></combinedreport>\n");
}

// The milliseconds of the day at which the first entry holding the text was written
// ("... :: Dec-28-2025 01:02:03:456 pm :: ..."); -1 when there is none.
long long entryTimeMs(const std::string& log, const std::string& text)
{
    const size_t at = log.find(text);
    if (at == std::string::npos) {
        return -1;
    }
    const size_t line = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
    const size_t time = log.find(" :: ", line);
    int hour = 0, minute = 0, second = 0, milli = 0;
    char day[8] = {}, year[8] = {}, half[3] = {};
    if (time == std::string::npos || std::sscanf(log.c_str() + time + 4, "%*3s-%2[0-9]-%4[0-9] %d:%d:%d:%d %2s", day,
                                                 year, &hour, &minute, &second, &milli, half) != 7) {
        return -1;
    }
    const bool pm = half[0] == 'p' || half[0] == 'P';
    return ((hour % 12 + (pm ? 12 : 0)) * 3600LL + minute * 60LL + second) * 1000LL + milli;
}

// Control bytes of the text other than the line ends and tabs its writer puts there.
size_t rawControlBytes(const std::string& text)
{
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\n' && u != '\t') || u == 0x7f;
    }));
}

// A well-formed description of the size: its version, then a comment of blanks.
void writeHugeDescription(const std::string& file, size_t bytes)
{
    const std::string head = "<?xml version=\"1.0\"?>\n<bundle><version value=\"2026.03\" revision=\"HUGE\"/><!--";
    const std::string tail = "--></bundle>\n";
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << head;
    const std::string blanks(1 << 20, ' ');
    for (size_t left = bytes - head.size() - tail.size(); left > 0;) {
        const size_t piece = std::min(left, blanks.size());
        out.write(blanks.data(), static_cast<std::streamsize>(piece));
        left -= piece;
    }
    out << tail;
    ASSERT_TRUE(out.good()) << file;
}

struct Row
{
    const char* name;
    bool online; // mounts through the host (needs /dev/fuse)
    std::function<void(StageHost&)> arrange;
    const char* state;
    const char* messageId;
    const char* console; // shown
    std::function<void(StageHost&, const nuvtest::E2eHost::Run&)> check;
};

// The report names the package in other letters than the image: the package and its
// configuration directory are staged under the image's own names.
Row caseVariantWithConfiguration(const char* name, bool online)
{
    return {name,
            online,
            [online](StageHost& h) {
                h.useImage(online, Baseline::Options());
                nameInTheReport("BETA-1.0-1.noarch.rpm", "beta");
            },
            "Staged",
            "Success",
            "Staged 1 components to [/opt/nuv/tmp/stagingdirectory]",
            [](StageHost& h, const nuvtest::E2eHost::Run&) {
                EXPECT_TRUE(fs::is_regular_file(h.stagingPath() + "/beta-1.0-1.noarch.rpm"));
                EXPECT_EQ(nuvtest::readFile(h.stagingPath() + "/beta-1.0-1.noarch_conf/settings.cfg"),
                          "placeholder of configuration of beta\n");
            }};
}

// The description a link to a file of the program's vault: what that file says is never
// taken for the image's version, and the image has no description of its own.
Row linkedDescription(const char* name, bool online)
{
    return {name,
            online,
            [online](StageHost& h) {
                nuvtest::writeFile(
                    nuvtest::path("/opt/nuv/vital/bundle.xml"),
                    std::string("<bundle><version value=\"") + kVaultVersion + "\" revision=\"X\"/></bundle>\n", 0600);
                Baseline::Options options;
                options.links = {{"packages/bp2026.03.xml", nuvtest::path("/opt/nuv/vital/bundle.xml")}};
                h.useImage(online, options);
            },
            "StageFailed",
            "BaselineUriIsNotAnWPK",
            "Mounted ISO is not an WPK image Staging Failed",
            [online](StageHost& h, const nuvtest::E2eHost::Run& run) {
                EXPECT_TRUE(contains(run.log, "Not read, it is no regular file: " + StageHost::imageRoot(online) +
                                                  "/packages/bp2026.03.xml"))
                    << run.log;
                EXPECT_FALSE(contains(h.sim().requestLog(), kVaultVersion)) << "nothing of the vault on a page";
                EXPECT_FALSE(contains(run.console + run.log, kVaultVersion));
                EXPECT_FALSE(fs::exists(h.stagingPath() + "/bp2026.03.xml"));
            }};
}

// A description far larger than any: refused unread and uncopied, on the road of a
// description that cannot be read (the version "Unknown") and of one that cannot be
// copied, with nothing large in staging.
Row oversizedDescription(const char* name, bool sparse)
{
    return {name,
            false,
            [sparse](StageHost& h) {
                h.useImage(false, Baseline::Options());
                const std::string description = nuvtest::path("/mnt/boot/packages/bp2026.03.xml");
                if (sparse) {
                    const int fd = ::open(description.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
                    ASSERT_GE(fd, 0);
                    EXPECT_EQ(::ftruncate(fd, 2LL << 30), 0);
                    ::close(fd);
                } else {
                    writeHugeDescription(description, 512u << 20);
                }
            },
            "StageFailed",
            "FileCopyError",
            kCopyFailed,
            [](StageHost& h, const nuvtest::E2eHost::Run& run) {
                EXPECT_EQ(
                    nuvtest::occurrences(unwrapped(run.log), "Not read, it is larger than 16777216 bytes: " +
                                                                 nuvtest::path("/mnt/boot/packages/bp2026.03.xml")),
                    1u)
                    << "read once, by the version's reader";
                EXPECT_TRUE(contains(unwrapped(run.log), "Not copied, it is larger than 16777216 bytes: "));
                EXPECT_EQ(h.page(stagehost::kSettingsPage)["UriBaselineVersion"].asString(), "Unknown");
                EXPECT_GT(run.peakRssKb, 0);
                EXPECT_LT(run.peakRssKb, 256 * 1024) << "KiB at the peak";
                EXPECT_FALSE(fs::exists(h.stagingPath() + "/bp2026.03.xml"));
                for (const fs::directory_entry& entry : fs::recursive_directory_iterator(h.stagingPath())) {
                    EXPECT_FALSE(entry.is_regular_file() && entry.file_size() > (16u << 20)) << entry.path();
                }
            }};
}

// A bundle database whose component names are computed by ten calls of most of a second
// each, all within one step of the read: it takes the "not used" road without computing
// one, well within the read's bound.
const char kComputedNames[] =
    "CREATE TABLE CComponent(h_id_h_LONGLONG INTEGER, k TEXT);"
    "INSERT INTO CComponent VALUES (1, 'alpha-1.0-1.noarch'), (2, 'beta-1.0-1.noarch');"
    "INSERT INTO CSWKey VALUES (1, 'software:sd:x'), (2, 'software:sd:y');"
    // Written without the column, so that making the database computes nothing.
    "PRAGMA writable_schema=ON;"
    "UPDATE sqlite_schema SET sql = 'CREATE TABLE CComponent(h_id_h_LONGLONG INTEGER, k TEXT, "
    "component_file_name_h_STRING TEXT GENERATED ALWAYS AS (k || "
    "printf(''%.*c'', 100000000, ''x'') || printf(''%.*c'', 100000000, ''x'') || "
    "printf(''%.*c'', 100000000, ''x'') || printf(''%.*c'', 100000000, ''x'') || "
    "printf(''%.*c'', 100000000, ''x'') || printf(''%.*c'', 100000000, ''x'') || "
    "printf(''%.*c'', 100000000, ''x'') || printf(''%.*c'', 100000000, ''x'') || "
    "printf(''%.*c'', 100000000, ''x'') || printf(''%.*c'', 100000000, ''x'') || ''.rpm'') VIRTUAL)' "
    "WHERE name = 'CComponent';";

// The file and directory names with a line of their own and terminal escapes in them.
const char kForged[] = "\n[ERROR] INJECTED LINE\x1b[31m\x07";

void addForgedNames(const Baseline& b)
{
    const std::string conf = b.packageRoot() + "/evil" + kForged + "-1.0-1.noarch_conf";
    nuvtest::makeDirs(conf);
    nuvtest::writeFile(conf + "/f\x1b]0;title\x07" + kForged + ".cfg", "configuration");
    fs::copy_file(b.packageRoot() + "/alpha-1.0-1.noarch.rpm",
                  b.packageRoot() + "/evil" + kForged + "-1.0-1.noarch.rpm");
}

const Row kRows[] = {
    caseVariantWithConfiguration("ACaseVariantPackageBringsItsOwnConfiguration", true),
    caseVariantWithConfiguration("OfflineACaseVariantPackageBringsItsOwnConfiguration", false),
    linkedDescription("ALinkedBundleDescriptionIsNoDescription", true),
    linkedDescription("OfflineALinkedBundleDescriptionIsNoDescription", false),
    oversizedDescription("OfflineAWellFormedHalfGigabyteDescriptionIsNeitherReadNorCopied", false),
    oversizedDescription("OfflineASparseTwoGigabyteDescriptionIsNeitherReadNorCopied", true),
    {"ABundleDatabaseThatComputesItsNamesIsNotUsedAndNotComputed", true,
     [](StageHost& h) {
         Baseline::Options options;
         options.debranded = false;
         options.database = true;
         h.useBaseline("b1", options, [](const Baseline& b) {
             const std::string database = b.packageRoot() + "/db/BaselineDB.pdb";
             fs::remove(database);
             Baseline::run({"sqlite3", database,
                            std::string("CREATE TABLE CSWKey(attachable_id_h_LONGLONG INTEGER, "
                                        "sw_key_expected_path_h_STRING TEXT);") +
                                kComputedNames},
                           "sqlite3 failed");
         });
     },
     "Staged", "Success", "Staged 3 components to [/opt/nuv/tmp/stagingdirectory]",
     [](StageHost&, const nuvtest::E2eHost::Run& run) {
         EXPECT_TRUE(contains(run.log, "The bundle database is not used: column component_file_name_h_STRING of "
                                       "CComponent is computed"))
             << run.log;
         const long long mounted = entryTimeMs(run.log, "Mounting ISO successful; mounted at");
         const long long given = entryTimeMs(run.log, "Unable to read self discovery components from BaselineDB.pdb");
         ASSERT_GE(mounted, 0) << run.log;
         ASSERT_GE(given, 0) << run.log;
         // The read's bound is a minute of program time, 3000 ms at the harness's scale of 20;
         // computing one name would take longer.
         EXPECT_LT((given - mounted + 86400000LL) % 86400000LL, 3000) << "ms from the mount to the read's end";
     }},
    // The older naming copies every package and configuration directory before the
    // inventory, and checks the packages' signatures.
    {"NamesWithLineBreaksAndEscapesReachTheLogOnlyPrintable", true,
     [](StageHost& h) {
         Baseline::Options options;
         options.debranded = false;
         h.useBaseline("b1", options, addForgedNames);
     },
     "StageFailed", "CompSecurityVerficationFailed", "Signature verification of components failed; Staging Failed",
     nullptr},
    {"OfflineNamesWithLineBreaksAndEscapesReachTheLogOnlyPrintable", false,
     [](StageHost& h) {
         h.useImage(false, Baseline::Options(), addForgedNames);
         h.patchSettings(R"({"DirectDeploy":true,"InstallSet":[{"InstallComponent":"*.rpm"}]})");
     },
     "Staged", "Success", "Staged 3 components to [/opt/nuv/tmp/stagingdirectory]",
     [](StageHost& h, const nuvtest::E2eHost::Run&) {
         EXPECT_TRUE(fs::exists(h.stagingPath() + "/evil" + kForged + "-1.0-1.noarch_conf")) << "staged";
     }},
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

class StageImageRow : public ::testing::TestWithParam<Row>
{
};

} // namespace

TEST_P(StageImageRow, EndsAsTheRowSays)
{
    const Row& row = GetParam();
    if (row.online && !StageHost::canMount()) {
        GTEST_SKIP() << "the host's mounts need /dev/fuse";
    }
    StageHost host;
    row.arrange(host);
    const nuvtest::E2eHost::Run run = host.stage();
    const Json::Value settings = host.page(stagehost::kSettingsPage);
    EXPECT_EQ(settings["RequestStatus"].asString(), row.state) << run.console;
    EXPECT_EQ(settings["MessageID"].asString(), row.messageId) << run.console;
    EXPECT_TRUE(contains(run.console, row.console)) << run.console;
    // Whatever the image's names hold, no entry of the log is forged and nothing raw
    // reaches a terminal that shows the log or the console.
    EXPECT_EQ(rawControlBytes(run.log), 0u) << run.log;
    EXPECT_EQ(rawControlBytes(run.console), 0u) << run.console;
    for (const std::string& entry : run.systemLog) {
        EXPECT_EQ(rawControlBytes(entry), 0u) << entry;
    }
    EXPECT_EQ(nuvtest::occurrences(unwrapped(run.log), "INJECTED LINE"),
              nuvtest::occurrences(unwrapped(run.log), "\\x0a[ERROR] INJECTED LINE"))
        << run.log;
    if (row.check) {
        row.check(host, run);
    }
}

INSTANTIATE_TEST_SUITE_P(StageImage, StageImageRow, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });
