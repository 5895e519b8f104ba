// "IMPORTKEYS" through the real package verifier (rpm's key store of the case, keys made
// with gpg) and "ISSELFUPDATE", both on the real facade against the simulated controller.
#include "cimportkeyscommandexecutor.h"
#include "cisselfupdatecommandexecutor.h"
#include "csecurityutilitylinux.h"
#include "facadetest.h"
#include "namespacename.h"
#include "verifiertest.h"

using facadetest::q;
using facadetest::s;
using verifiertest::material;
using verifiertest::sh;
using verifiertest::shellWord;

namespace {

const char kDone[] = "The Import of the public keys has been successfully done.\n";
const char kFailed[] = "The Import of public keys has failed. Check Logs for more details.\n";
const char kMalformed[] = "The Import of public keys has failed. The command was not structured correctly.\n";
const char kInstalling[] = "The Import of public keys has failed since the status is Installing.\n";

// Gives each case an rpm key store of its own, so that imports can be checked with real rpm
// queries without touching the host's keys. HOME points into the case's root, where rpm finds the
// macros file that names the database. The import test and the self-update test share this setup,
// though only the first uses the keys.
class KeysAndSelfUpdate : public facadetest::FacadeTest
{
protected:
    KeysAndSelfUpdate() : m_home(nuvtest::root() + "/home"), m_homeEnv("HOME", m_home.c_str()) {}

    void SetUp() override
    {
        FacadeTest::SetUp();
        material();
        // rpm keeps its key store in the case's root, as the macros file of HOME says.
        nuvtest::writeFile(m_home + "/.rpmmacros",
                           "%_dbpath " + nuvtest::root() + "/rpmdb\n%_tmppath " + nuvtest::root() + "/rpmtmp\n");
        // The macros file only names this directory for rpm's temporary files, so it is made here.
        nuvtest::makeDirs(nuvtest::root() + "/rpmtmp");
        // Starts with an empty database, so a key counted as installed later can only come from an
        // import made by the test.
        sh("rpm --initdb");
        // The installation's list of imported keys, which imports add to.
        nuvtest::writeFile(nuvtest::path("/opt/nuv/.GPGimportkeys"), "");
    }

    // A directory of the case holding the keys' public files.
    std::string keyDirectory(const std::string& name, const std::vector<const verifiertest::Key*>& keys)
    {
        const std::string dir = nuvtest::root() + "/" + name;
        nuvtest::makeDirs(dir);
        // An empty key list leaves an empty directory, which the import test uses both as a source
        // without keys and as the place for its tarball.
        for (const verifiertest::Key* key : keys) {
            nuvtest::writeFile(dir + "/" + key->shortId + ".pub", nuvtest::readFile(key->publicFile));
        }
        return dir;
    }
    // The parameters as the command parser records "dir=" tokens.
    static HIntentList parameters(const std::vector<std::string>& paths)
    {
        // One intent per path, all with the same name and index, so only the value tells them
        // apart. No paths give an empty list, which the executor is expected to refuse as
        // malformed.
        HIntentList list;
        for (const std::string& path : paths) {
            HSharedPtr parameter(new CHIntent());
            parameter->setString(QStringLiteral("parameter_name"), QStringLiteral("IMPORTKEYS"));
            parameter->setString(QStringLiteral("parameter_value"), q(path));
            parameter->setInt(QStringLiteral("parameter_index"), -1);
            list.append(parameter);
        }
        return list;
    }
    // rpm keeps an imported public key as a package, so the exit status of a query by that package
    // name tells whether the key is in the store. The output is dropped because only the status
    // matters.
    static bool installed(const verifiertest::Key& key)
    {
        return std::system(("rpm -q " + key.package + " >/dev/null 2>&1").c_str()) == 0;
    }

    // Declared before m_homeEnv because members are initialised in declaration order and the
    // environment guard is built from this string.
    std::string m_home;
    nuvtest::ScopedEnv m_homeEnv;
};

} // namespace

TEST_F(KeysAndSelfUpdate, KeysAreImportedFromEachDirectoryUnlessAnInstallationRuns)
{
    const verifiertest::Key& maker = material().maker;
    const verifiertest::Key& stranger = material().stranger;
    const std::string makers = keyDirectory("makers", {&maker});
    const std::string strangers = keyDirectory("strangers", {&stranger});
    const std::string none = keyDirectory("none", {});
    const std::string archive = keyDirectory("archive", {});
    // The -P option keeps the leading "../" in the member name, which tar would otherwise strip,
    // and the row would then no longer hold a member that points outside its directory. The cd
    // makes the relative path resolve to the stranger's key.
    sh("cd " + shellWord(strangers) + " && tar -czPf " + shellWord(archive + "/keys.tar.gz") + " ../strangers/" +
       stranger.shortId + ".pub");
    struct Row
    {
        const char* name;
        const char* state;
        std::vector<std::string> directories;
        int answer;
        std::string printed;
        // What the store holds after the row, including what earlier rows imported. In the fourth
        // row the empty directory fails and the answer is 1, yet the maker's key from the second
        // directory is in; the fifth row then adds the stranger's.
        bool makerInstalled, strangerInstalled;
    };
    // One key store for the whole table: each row starts where the one before left it.
    const Row rows[] = {
        {"installing", "installing", {makers}, 1, std::string(kInstalling) + kMalformed, false, false},
        {"no directory", "Staged", {}, 1, kMalformed, false, false},
        {"a tarball with a member outside", "Staging", {archive}, 1, kFailed, false, false},
        {"the second of two after a failing first", "Staged", {none, makers}, 1, kFailed, true, false},
        {"two directories", "InstalledPendingReboot", {makers, strangers}, 0, kDone, true, true},
        {"no new key", "Idle", {makers}, 0, kDone, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(facade().setString(NamespaceName::Settings, QStringLiteral("RequestStatus"), q(row.state)), 0);
        // Cleared for each row, so the log check after the loop sees only the last row, the one
        // that brings no new key and still succeeds.
        m_syslog.clear();
        const CSecurityUtilitySharedPtr verifier(
            new CSecurityUtilityLinux(CStagingSettings(), q(nuvtest::root() + "/trust")));
        CImportKeysCommandExecutor import(false, false, &facade(), &controllerSide(), verifier,
                                          parameters(row.directories));
        // No row expects -1, so an execute() that never ran would show.
        int answer = -1;
        EXPECT_EQ(nuvtest::captureStdout([&] { answer = import.execute(); }), row.printed);
        EXPECT_EQ(answer, row.answer);
        EXPECT_EQ(installed(maker), row.makerInstalled);
        EXPECT_EQ(installed(stranger), row.strangerInstalled);
    }
    EXPECT_TRUE(logged("Found no new keys to import from the input set of public keys"));
    EXPECT_FALSE(nuvtest::exists(nuvtest::root() + "/strangers.pub"));
}

// The answer is 1 whether the member is true, false or absent, so a caller has to read the printed
// word. Quiet mode suppresses the word on the console but not in the log.
TEST_F(KeysAndSelfUpdate, TheSelfUpdateQuestionPrintsOneWordAndAnswersOne)
{
    struct Row
    {
        const char* name;
        const char* member; // the "IsSelfUpdate" member of the local page, nullptr: none
        bool quiet;
        const char* printed;
    };
    const Row rows[] = {
        {"set", "true", false, "yes\n"},
        {"clear", "false", false, "no\n"},
        {"missing", nullptr, false, "no\n"},
        {"quiet", "true", true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Json::Value page = document(facadetest::kNUVData);
        // Removed first, so the "missing" row really lacks the member whatever the page held
        // before or an earlier row wrote.
        page.removeMember("IsSelfUpdate");
        if (row.member != nullptr) {
            // Stored as a JSON boolean, not as the row's text.
            page["IsSelfUpdate"] = std::string(row.member) == "true";
        }
        writeDocument(facadetest::kNUVData, Json::FastWriter().write(page));
        m_syslog.clear();
        CIsSelfUpdateCommandExecutor question(false, row.quiet, &facade());
        int answer = -1;
        EXPECT_EQ(nuvtest::captureStdout([&] { answer = question.execute(); }), row.printed);
        EXPECT_EQ(answer, 1);
        EXPECT_TRUE(logged(row.member != nullptr && std::string(row.member) == "true" ? "yes" : "no"));
    }
}
