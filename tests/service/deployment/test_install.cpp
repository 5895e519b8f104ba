// The installer's three routes, its nesting of archives, its retries and its clean-up,
// against the esxcli and rizere stand-ins with real archives and installer scripts.
#include "installtest.h"

#include "installcommands.h"

#include <filesystem>
#include <sys/stat.h>

using installtest::Call;
using installtest::Calls;
using installtest::InstallTest;
using nuvtest::installerScript;
using nuvtest::ZipEntry;

namespace {
// Kept as QString so that the tests can match the start of m_log or build a whole expected log by
// concatenation.
const QString kBanner = QLatin1String(InstallCommands::kInstallationLogBanner);
const QString kClosing = QLatin1String(InstallCommands::kInstallationLogClosing);

// Forgets the stand-ins' state and calls, and the component log, between table rows.
void forgetHost()
{
    // The tests compare complete lists of recorded calls, so a call left from the previous row
    // would fail the next one. Whatever a row prepares (release, known carrier or bundle)
    // therefore has to be set up after this function has run.
    std::filesystem::remove_all(nuvtest::root() + "/sim");
    std::filesystem::remove_all(nuvtest::path("/var/brk"));
}

// Where a directory below the root is without links (what the installer's "pwd -P" says).
std::string physical(const std::string& belowRoot)
{
    // Only the root is resolved, for instance when the temporary directory is itself reached
    // through a link. The part below it is appended unchanged and must hold no links. canonical()
    // throws if the root does not exist.
    return std::filesystem::canonical(nuvtest::root()).string() + belowRoot;
}

// Reads the entry itself and does not follow a link. If lstat fails, the zeroed struct gives mode
// 0, so a missing file fails a comparison with 0600 instead of yielding a random value.
mode_t modeOf(const std::string& path)
{
    struct stat info = {};
    ::lstat(path.c_str(), &info);
    // Drops the file type and keeps the permission bits with setuid, setgid and sticky: a regular
    // file's 0100600 becomes 0600.
    return info.st_mode & 07777;
}

// The first list is taken by value, so the row it comes from stays unchanged while the copy is
// extended.
Call concat(Call words, const Call& more)
{
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

// Converts to UTF-8 strings so that a parameter list can be compared with the recorded calls. A
// null QString becomes an empty element and is not skipped.
std::vector<std::string> strings(const QStringList& list)
{
    std::vector<std::string> result;
    for (const QString& s : list) {
        result.push_back(s.toStdString());
    }
    return result;
}
} // namespace

// The release picks the esxcli verbs: 7.0.3 applies and removes a component, 6.7.0 installs and
// removes a vib, and the name to remove changes with it. Without parameters the installer gets "-s
// -f"; given parameters replace these defaults.
TEST_F(InstallTest, ACarrierIsAppliedItsInstallerRunFromItsDirectoryAndTheCarrierRemoved)
{
    struct Row
    {
        const char* release;
        QStringList parameters;
        Call verbs;
        Call options; // of esxcli, after the verbs
        const char* component;
        Call removal;
        Call installerArguments;
        // One number plays three parts: the exit status of the installer script, the answer
        // expected from deploy, and the kind from which the audit's result code is derived.
        int status;
        const char* word;
    } rows[] = {
        {"7.0.3",
         {},
         {"software", "component", "apply"},
         {},
         "Brevik-Component-fw",
         {"software", "component", "remove", "-n", "Brevik-Component-fw"},
         {"-s", "-f"},
         0,
         "Success"},
        {"6.7.0",
         {},
         {"software", "vib", "install"},
         {},
         "fw",
         {"software", "vib", "remove", "-n", "fw"},
         {"-s", "-f"},
         1,
         "SystemResetRequired"},
        // The controller's "--no-sig-check" goes to esxcli; the installer gets the rest.
        {"7.0.3",
         {QStringLiteral("--no-sig-check"), QStringLiteral("-r"), QStringLiteral("--no-sig-check")},
         {"software", "component", "apply"},
         {"--no-sig-check"},
         "Brevik-Component-fw",
         {"software", "component", "remove", "-n", "Brevik-Component-fw"},
         {"-r"},
         2,
         "AlreadyUpToDate"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.release + row.parameters.join(QLatin1Char(' ')).toStdString());
        forgetHost();
        setRelease(row.release);
        knownCarrier("fw_VMw.zip", row.component, installerScript("flashing the controller", row.status));
        download("fwpkg.zip", {{"fw_VMw.zip", "carrier"}});
        EXPECT_EQ(deploy("fwpkg.zip", row.parameters), row.status);
        EXPECT_EQ(m_word.toStdString(), row.word);

        // An archive is unpacked into a directory named after it without ".zip", so fwpkg.zip ends
        // up in fwpkg below the staging directory.
        const std::string carrier = staging() + "/fwpkg/fw_VMw.zip";
        // esxcli() selects the recorded calls that begin with the given words. Comparing the full
        // list proves both the exact arguments and that the call was made once.
        EXPECT_EQ(esxcli({"software", "sources"}),
                  Calls({{"software", "sources", "component", "list", "-d", carrier}}));
        // Options sit between the verbs and "-d". The third row expects "software component apply
        // --no-sig-check -d" and the carrier's path, with the option once although the parameters
        // hold it twice.
        EXPECT_EQ(esxcli(row.verbs), Calls({concat(concat(row.verbs, row.options), {"-d", carrier})}));
        EXPECT_EQ(logged("Setting the passed parameters --no-sig-check"), !row.options.empty());
        // The first three words of the removal serve as the filter, for example "software vib
        // remove" on 6.7.0, and the complete command is then compared.
        EXPECT_EQ(esxcli(Call(row.removal.begin(), row.removal.begin() + 3)), Calls({row.removal}));
        // A recorded installer call starts with the directory it ran from, followed by its
        // arguments. In the third row only "-r" remains after both "--no-sig-check" parameters are
        // taken out.
        EXPECT_EQ(installerCalls(), Calls({concat({physical("/opt/Brevik_Component/fw")}, row.installerArguments)}));
        // Both kinds of registration are checked whatever the release, so a carrier left behind
        // under the other form would show as well.
        EXPECT_FALSE(nuvtest::exists(nuvtest::sim::stateDir("esxcli") + "/components/Brevik-Component-fw"));
        EXPECT_FALSE(nuvtest::exists(nuvtest::sim::stateDir("esxcli") + "/vibs/fw"));
        EXPECT_TRUE(cleanedUp());

        // The installer's section of the component log is the installation's log.
        EXPECT_TRUE(m_log.startsWith(kBanner));
        EXPECT_NE(m_log.indexOf(QStringLiteral("flashing the controller\nmode [755]\nargument [")), -1);
        // The console log takes the carrier's name with ".zip" replaced by ".log". It gathers the
        // apply, the installer's two output streams and the removal in one file.
        const std::string console = nuvtest::path("/opt/nuv/tmp/fw_VMw.log");
        const std::string text = nuvtest::readFile(console);
        for (const char* part : {"Installation Result", "installer output", "installer error", "Removal Result"}) {
            EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
        }
        EXPECT_EQ(modeOf(console), 0600u);
        // Stops here when there is no record, because back() on an empty container is undefined.
        // The records are not cleared between these rows, so the last one belongs to the current
        // row.
        ASSERT_FALSE(s_audit.empty());
        EXPECT_EQ(s_audit.back().result, CInstall::resultCodeFromKind(row.status));
        EXPECT_EQ(s_audit.back().detail, "fw_VMw.zip");
        EXPECT_EQ(s_audit.back().message, m_log.toStdString());
    }
}

// A failed apply must end the route before the installer directory is used. Output that is not
// understood gets a second try and answers 7, a refused downgrade is final after one try and
// answers 3, and a missing installer answers 127.
TEST_F(InstallTest, ACarrierThatEsxcliDidNotApplyNeverRunsAnInstaller)
{
    struct Row
    {
        const char* what;
        std::vector<std::string> outputs;
        bool laysDown; // the carrier brings its installer
        int answer;
        int applies;
    } rows[] = {
        // A directory left by an earlier run holds an installer that would report success.
        {"esxcli fails twice", {installtest::kUnknownOutput, installtest::kUnknownOutput}, true, 7, 2},
        {"refused as a downgrade", {installtest::kDowngradeOutput}, true, 3, 1},
        {"applied, but no installer laid down", {}, false, 127, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        forgetHost();
        // This script exits with 0, so running it by mistake would turn the expected failure into
        // "Success" and also show up in installerCalls().
        nuvtest::writeFile(nuvtest::path("/opt/Brevik_Component/fw/Execute_Component"), installerScript("stale", 0),
                           0755);
        if (row.laysDown) {
            knownCarrier("fw_VMw.zip", "Brevik-Component-fw", installerScript("new", 0), row.outputs);
        } else {
            // The leftover directory has to go in this row, otherwise an installer would be found.
            // Registering the file as a bundle lets the apply succeed without laying one down.
            std::filesystem::remove_all(nuvtest::path("/opt/Brevik_Component"));
            knownBundle("fw_VMw.zip", "Brevik-Component-fw", "1.0", row.outputs);
        }
        download("fwpkg.zip", {{"fw_VMw.zip", "carrier"}});
        EXPECT_EQ(deploy("fwpkg.zip"), row.answer);
        EXPECT_EQ(m_word, QStringLiteral("UpdateFailed"));
        EXPECT_TRUE(installerCalls().empty());
        EXPECT_EQ(esxcli({"software", "component", "apply"}).size(), static_cast<size_t>(row.applies));
        // Each apply is paired with a removal, even when it failed, so two tries give two
        // removals.
        EXPECT_EQ(esxcli({"software", "component", "remove"}).size(), static_cast<size_t>(row.applies));
        EXPECT_TRUE(cleanedUp());
    }
}

// The package is started from the directory it was unpacked into, and "--no-sig-check" is withheld
// from it. Dropping that option does not bring the defaults back: a list holding nothing else runs
// the package without arguments, whereas a list holding one empty string still gets "-s -f".
TEST_F(InstallTest, ASelfExtractingPackageRunsInItsLocationWithItsOwnArguments)
{
    const std::string location = staging() + "/pkg";
    const std::string tmp = "--tmp=" + location;
    struct Row
    {
        const char* what;
        const char* release;
        QStringList parameters;
        // The size is handed to deploy as a number, so the archive itself stays small. The limit
        // is 100 * 1024 * 1024 = 104857600 bytes: exactly that much adds nothing, and one byte
        // more puts "--tmp=" with the package's location in front of the other arguments.
        qint64 size;
        Call arguments;
        // A null pointer means that the row expects no particular log line.
        const char* logs;
    } rows[] = {
        {"defaults", "7.0.3", {}, 1024, {"-s", "-f"}, "Setting the default fw component parameters -s -f"},
        {"no --no-sig-check for a package",
         "7.0.3",
         {QStringLiteral("-r"), QStringLiteral("--no-sig-check")},
         1024,
         {"-r"},
         "Setting the fw component parameters -r"},
        {"nothing but --no-sig-check",
         "7.0.3",
         {QStringLiteral("--no-sig-check")},
         1024,
         {},
         "Setting the fw component parameters"},
        {"exactly 100 MiB", "7.0.3", {}, 104857600, {"-s", "-f"}, nullptr},
        {"one byte more", "7.0.3", {}, 104857601, {tmp, "-s", "-f"}, "Setting additional fw component parameters"},
        {"older release takes the .vmexe", "6.7.0", {QString()}, 1024, {"-s", "-f"}, nullptr},
        {"outside values stay one argument each",
         "7.0.3",
         {QStringLiteral("a b"), QStringLiteral("$(id)"), QStringLiteral("x'y"), QStringLiteral(";ls"),
          QStringLiteral("line\nbreak"), QStringLiteral("-")},
         1024,
         {"a b", "$(id)", "x'y", ";ls", "line\nbreak", "-"},
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        forgetHost();
        // logged() searches the collected text, so a line from an earlier row could satisfy this
        // row's check if it stayed.
        m_syslog.clear();
        setRelease(row.release);
        // Both variants are packed together, so the release alone decides which one runs: .vmexe
        // on 6.7.0 and .vmexe64 on 7.0.3.
        download("pkg.zip", {{"fw.vmexe64", installerScript("vmexe64 section", 0)},
                             {"fw.vmexe", installerScript("vmexe section", 0)}});
        EXPECT_EQ(deploy("pkg.zip", row.parameters, row.size), 0);
        EXPECT_EQ(m_word, QStringLiteral("Success"));
        EXPECT_EQ(installerCalls(), Calls({concat({physical("/staging/pkg")}, row.arguments)}));
        const bool older = std::string(row.release) == "6.7.0";
        // The two texts cannot be confused, since "vmexe section" is not contained in "vmexe64
        // section".
        EXPECT_NE(m_log.indexOf(older ? QStringLiteral("vmexe section") : QStringLiteral("vmexe64 section")), -1);
        // Unpacked for the owner alone, and runnable.
        EXPECT_NE(m_log.indexOf(QStringLiteral("mode [700]")), -1) << m_log.toStdString();
        // The route's console log ends up holding the package's own section.
        EXPECT_EQ(nuvtest::readFile(nuvtest::path(older ? "/opt/nuv/tmp/fw_vmexe.log" : "/opt/nuv/tmp/fw_vmexe64.log")),
                  m_log.toStdString());
        if (row.logs != nullptr) {
            EXPECT_TRUE(logged(row.logs)) << logText();
        }
        EXPECT_FALSE(logged("[WARN]")) << logText();
        EXPECT_TRUE(cleanedUp());
    }
}

// The exit status is passed on as the answer and also mapped to a word. Only 6 and 7 lead to a
// second run; since the script fails the same way again, the second result stands. A death by
// signal is answered the way a shell reports it: signal 15 gives 128 + 15 = 143.
TEST_F(InstallTest, AnInstallersExitStatusGivesTheResultWordAndSixAndSevenOneMoreTry)
{
    struct Row
    {
        int status; // negative: killed by that signal
        int answer;
        const char* word;
        int attempts;
    } rows[] = {
        {0, 0, "Success", 1},          {1, 1, "SystemResetRequired", 1}, {2, 2, "AlreadyUpToDate", 1},
        {3, 3, "AlreadyUpToDate", 1},  {5, 5, "UpdateCancelled", 1},     {6, 6, "UpdateDependencyFailure", 2},
        {7, 7, "UpdateFailed", 2},     {100, 100, "InternalError", 1},   {127, 127, "UpdateFailed", 1},
        {-15, 143, "UpdateFailed", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        forgetHost();
        m_syslog.clear();
        s_audit.clear();
        download("pkg.zip", {{"fw.vmexe64", installerScript("section", row.status)}});
        EXPECT_EQ(deploy("pkg.zip"), row.answer);
        EXPECT_EQ(m_word.toStdString(), row.word);
        EXPECT_EQ(installerCalls().size(), static_cast<size_t>(row.attempts));
        EXPECT_TRUE(
            logged("Component fw.vmexe64 had been attempted to install " + std::to_string(row.attempts) + " time(s)"));
        // A retried installation still leaves a single audit record, written for the final answer.
        // That is why the records are cleared at the start of each row.
        ASSERT_EQ(s_audit.size(), 1u);
        EXPECT_EQ(s_audit[0].result, CInstall::resultCodeFromKind(row.answer));
        EXPECT_TRUE(cleanedUp());
    }
}

// On this route the answer does not tell success from failure: a refused downgrade answers 0 with
// the word "UpdateFailed", and only the untrusted signer answers 96. The outcome has to be read
// from the word and from the return code in the log.
TEST_F(InstallTest, ABundleIsAppliedAndRetriedOnceOnTheRetryableKinds)
{
    const std::string bundle = "comp_2.0-1.zip";
    struct Row
    {
        const char* what;
        // One output per expected try, used in order. In the first row the dependency failure is
        // answered to the first apply and the success to the second.
        std::vector<std::string> outputs;
        int answer;
        const char* word;
        int attempts;
        int returnCode;
        // The value of gPreferOfflineBundle after the deploy. Only the answer that asks for a
        // reboot switches it off.
        bool carriersAfter;
    } rows[] = {
        {"dependency failure, then applied",
         {installtest::kDependencyOutput, installtest::kAppliedOutput},
         0,
         "Success",
         2,
         0,
         true},
        {"not understood twice",
         {installtest::kUnknownOutput, installtest::kUnknownOutput},
         0,
         "UpdateFailed",
         2,
         -1,
         true},
        {"untrusted signer", {installtest::kUntrustedOutput}, 96, "UpdateInvalidFile", 1, -1, true},
        {"refused downgrade", {installtest::kDowngradeOutput}, 0, "UpdateFailed", 1, -1, true},
        {"reboot required", {installtest::kRebootOutput}, 0, "SystemResetRequired", 1, 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        forgetHost();
        // This is a global that a deploy can change, so it is set again for each row; otherwise a
        // row would start with what the previous one left.
        gPreferOfflineBundle = true;
        knownBundle(bundle, "comp", "2.0", row.outputs);
        download("driver.zip", {{bundle, "bundle"}});
        EXPECT_EQ(deploy("driver.zip", {QStringLiteral("--no-sig-check")}), row.answer);
        EXPECT_EQ(m_word.toStdString(), row.word);
        const Call apply = {"software", "component", "apply", "--no-sig-check", "-d", staging() + "/driver/" + bundle};
        // Builds as many copies of the command as there are tries, so a retry must repeat the
        // first command word for word.
        EXPECT_EQ(esxcli({"software", "component", "apply"}), Calls(row.attempts, apply));
        EXPECT_TRUE(logged("Setting the passed parameters software component apply --no-sig-check")) << logText();
        // The log is compared as a whole and holds the last try alone. After a dependency failure
        // and a success it contains the applied output and "Return Code : 0", with nothing of the
        // first try.
        EXPECT_EQ(m_log, kBanner + QStringLiteral("\nComponent name : %1\n").arg(QString::fromStdString(bundle)) +
                             QString::fromStdString(row.outputs.back()) +
                             QStringLiteral("Return Code : %1").arg(row.returnCode) + kClosing);
        EXPECT_EQ(gPreferOfflineBundle, row.carriersAfter);
        EXPECT_TRUE(cleanedUp());
    }
}

// Both deploys share one host state on purpose: the first leaves gPreferOfflineBundle off, and the
// second then finds nothing it may install in an archive that otherwise holds a usable carrier.
TEST_F(InstallTest, AfterABundleAsksForARebootACarrierAtTheTopOfAnArchiveIsNotTaken)
{
    knownBundle("comp_2.0-1.zip", "comp", "2.0", {installtest::kRebootOutput});
    download("driver.zip", {{"comp_2.0-1.zip", "bundle"}});
    EXPECT_EQ(deploy("driver.zip"), 0);
    EXPECT_EQ(m_word, QStringLiteral("SystemResetRequired"));

    knownCarrier("fw_VMw.zip", "Brevik-Component-fw", installerScript("flash", 0));
    download("fwpkg.zip", {{"fw_VMw.zip", "carrier"}});
    // Replaces the first deploy's word, so the check below shows that the second deploy returned
    // without writing one.
    m_word = QStringLiteral("untouched");
    EXPECT_EQ(deploy("fwpkg.zip"), 96);
    EXPECT_EQ(m_word, QStringLiteral("untouched"));
    EXPECT_TRUE(logged("No Firmware or Software component found"));
    EXPECT_TRUE(installerCalls().empty());
    EXPECT_TRUE(cleanedUp());
}

// Levels are counted from the downloaded archive: top.zip is 1, a.zip is 2 and b.zip is 3. A
// bundle lying in b.zip is still found, but c.zip would be a fourth level and is refused. One bad
// entry condemns the whole archive, even when a known bundle lies beside it.
TEST_F(InstallTest, ArchivesAreUnpackedThreeLevelsDeepAndHostileOnesRefused)
{
    struct Row
    {
        const char* what;
        std::vector<ZipEntry> entries;
        int answer;
        const char* logs;
        // Each level adds a directory named after its archive, so b.zip inside a.zip inside
        // top.zip gives /top/a/b. Null means that the row must fail.
        const char* applied; // the bundle path below the staging directory, when installed
    } rows[] = {
        {"bundle on the second level",
         {{"mid.zip", nuvtest::zipBytes({{"comp_2.0-1.zip", "bundle"}})}},
         0,
         "Zip file [",
         "/top/mid/comp_2.0-1.zip"},
        {"bundle on the third level",
         {{"a.zip", nuvtest::nestedZipBytes({"b.zip"}, {{"comp_2.0-1.zip", "bundle"}})}},
         0,
         nullptr,
         "/top/a/b/comp_2.0-1.zip"},
        {"nothing installable after the third level",
         {{"a.zip", nuvtest::nestedZipBytes({"b.zip"}, {{"c.zip", "x"}})}},
         96,
         "has 4 number zip nesting levels, expected zip nesting level is 3",
         nullptr},
        // minizip opens no archive without entries.
        {"empty archive", {}, 96, "Failed to unzip the component", nullptr},
        {"nothing installable",
         {{"readme.txt", "x"}, {"metadata.zip", "m"}},
         96,
         "Unable find bundle zip file at location[",
         nullptr},
        {"parent entry",
         {{"comp_2.0-1.zip", "b"}, {"../escaped.zip", "x"}},
         96,
         "Refusing to extract ../escaped.zip",
         nullptr},
        {"absolute entry", {{"/escaped.zip", "x"}}, 96, "Refusing to extract /escaped.zip", nullptr},
        // Such a name would be run, and would reach a console log's name and log lines.
        {"control characters in an entry's name",
         {{"evil\nname\x1b[31m.vmexe64", installerScript("evil", 0)}},
         96,
         "Refusing to extract evil\\x0aname\\x1b[31m.vmexe64",
         nullptr},
        {"link entry",
         {{"comp_2.0-1.zip", "b"}, {"link.zip", "/etc/passwd", 0120777}},
         96,
         "Refusing to extract link.zip",
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        forgetHost();
        m_syslog.clear();
        m_log = m_word = QStringLiteral("untouched");
        knownBundle("comp_2.0-1.zip", "comp", "2.0");
        download("top.zip", row.entries);
        EXPECT_EQ(deploy("top.zip"), row.answer);
        if (row.logs != nullptr) {
            EXPECT_TRUE(logged(row.logs)) << logText();
        }
        if (row.applied != nullptr) {
            EXPECT_EQ(esxcli({"software", "component", "apply"}),
                      Calls({{"software", "component", "apply", "-d", staging() + row.applied}}));
            EXPECT_EQ(m_word, QStringLiteral("Success"));
        } else {
            EXPECT_TRUE(logged("Failed to get the bundle zip from the component top.zip located at " + staging()));
            EXPECT_EQ(m_log, QStringLiteral("untouched"));
            EXPECT_EQ(m_word, QStringLiteral("untouched"));
            EXPECT_TRUE(s_audit.empty());
        }
        // An entry "../escaped.zip" would land one directory above the place of unpacking. The two
        // checks cover the parent of the staging directory and the parent of the archive's own
        // directory.
        EXPECT_FALSE(nuvtest::exists(nuvtest::root() + "/escaped.zip"));
        EXPECT_FALSE(nuvtest::exists(nuvtest::root() + "/staging/escaped.zip"));
        EXPECT_TRUE(installerCalls().empty()) << "nothing of a refused archive runs";
        EXPECT_EQ(logText().find("evil\n"), std::string::npos) << "no raw name in a log line";
        EXPECT_TRUE(cleanedUp());
        // The successful rows leave a record behind, which would break the next refused row's
        // check that there is none.
        s_audit.clear();
    }
}

// The name without ".zip" becomes a directory below the staging directory, so it must be plain as
// well: ".zip" leaves nothing, "..zip" leaves "." and "...zip" leaves "..". Those would point at
// the staging directory or its parent, which the clean-up could then remove; keep.txt would reveal
// that.
TEST_F(InstallTest, NamesThatAreNotPlainAnswer96BeforeAnythingIsUnpackedOrRemoved)
{
    for (const char* name : {"", ".", "..", ".zip", "..zip", "...zip", "a/b.zip", "../staging.zip"}) {
        SCOPED_TRACE(name);
        m_syslog.clear();
        nuvtest::writeFile(staging() + "/keep.txt", "kept");
        EXPECT_EQ(deploy(name), 96);
        EXPECT_TRUE(logged("is not a plain file name")) << logText();
        EXPECT_EQ(nuvtest::readFile(staging() + "/keep.txt"), "kept");
        EXPECT_FALSE(nuvtest::exists(nuvtest::root() + "/sim/log/esxcli.calls"));
        EXPECT_EQ(m_log, QStringLiteral("untouched"));
    }
}

// Quotes, semicolons, "$(id)", spaces and line breaks must arrive unchanged inside a single
// argument. Unlike a carrier's, a bundle's parameters go to esxcli in full and in order, apart
// from the empty one.
TEST_F(InstallTest, NamesAndParametersFromOutsideReachEsxcliAsOneArgumentEach)
{
    const std::string bundle = "c'o;m$(id) p_2.0-1.zip";
    const std::string top = "top'$(id);x.zip";
    knownBundle(bundle, "comp", "2.0");
    download(top, {{bundle, "bundle"}});
    const QStringList parameters = {QStringLiteral("-r'x"), QStringLiteral(";touch pwned"),   QStringLiteral("$(id)"),
                                    QStringLiteral("a\nb"), QStringLiteral("--no-sig-check"), QString()};
    EXPECT_EQ(deploy(top, parameters), 0);
    const std::string path = staging() + "/top'$(id);x/" + bundle;
    EXPECT_EQ(esxcli({"software", "sources"}), Calls({{"software", "sources", "component", "list", "-d", path}}));
    // The component name asked for is the file name up to the underscore, so "c'o;m$(id)
    // p_2.0-1.zip" is looked up as "c'o;m$(id) p".
    EXPECT_EQ(esxcli({"--formatter=keyvalue"}),
              Calls({{"--formatter=keyvalue", "software", "component", "get", "-n", "c'o;m$(id) p"}}));
    // mid(0, 5) keeps the first five of the six parameters, as the empty last one must not become
    // an argument.
    EXPECT_EQ(esxcli({"software", "component", "apply"}),
              Calls({concat(concat({"software", "component", "apply"}, strings(parameters.mid(0, 5))), {"-d", path})}));
    // The log shows the command in shell quoting, where a single quote inside a quoted word is
    // written as '\''. The recorded call above holds the plain name.
    EXPECT_TRUE(logged("-d '" + staging() + "/top'\\''$(id);x/c'\\''o;m$(id)"));
    // This file would be the trace of ";touch pwned" having been run by a shell.
    EXPECT_FALSE(nuvtest::exists(nuvtest::root() + "/pwned"));
    EXPECT_TRUE(cleanedUp());
}
