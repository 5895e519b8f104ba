/*
 * Supplies the configure tests with signing keys, task pages, script chunks, signatures and floppy
 * images, and runs the configure executor against a simulated controller. A test starts the
 * controller over the virtual NIC or the channel, which also seeds empty pages, then fills in
 * tasks and scripts, calls configure() and reads the result back with outcome(). The gpg keys are
 * made once and shared by the whole program, while the adapter and interface objects are rebuilt
 * for each command.
 */
#include "configuretest.h"

#include "cconfigurecommandexecutor.h"
#include "childprocess.h"
#include "cscriptsignature.h"
#include "jsontext.h"
#include "namespacename.h"
#include "nuvtest.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace configuretest {

namespace {

namespace fs = std::filesystem;

// Selects the signing key in gpg and is also what buildTrustsTestKey() looks for, so it has to
// match the key file imported below.
const char kTrustedFingerprint[] = "C425A712C5F6B7F3EA063A1DD815DEBA74F9E1A0";
const char kGpg[] = "/usr/bin/gpg";
const char kBaselinePage[] = "/redfish/v1/systems/1/zqserversettings/firmwaredriverbaselinesettings";

// Keeps standard error apart, because callers use the output as it stands, as a key or a binary
// signature, and a gpg warning mixed in would spoil it. A non-zero exit throws with the error
// text, so no caller goes on with half a result.
nuvtest::ChildResult runChecked(const std::vector<std::string>& arguments, const std::vector<std::string>& env,
                                const std::string& input = std::string())
{
    nuvtest::ChildProcess child;
    child.arguments = arguments;
    child.environment = env;
    child.input = input;
    child.separateStderr = true;
    const nuvtest::ChildResult result = nuvtest::runChild(child);
    if (result.exitCode != 0) {
        throw std::runtime_error(arguments.at(0) + " failed: " + result.errors);
    }
    return result;
}

// The keys of the test program, in a gpg home of its own (removed, with its agent, when
// the program ends): the trusted test key and a stranger's made here.
class Keys
{
public:
    // The order matters: the home directory and environment must be set before the first gpg call,
    // and both keys must exist before they are exported. Any failing step throws.
    Keys()
    {
        // An empty TMPDIR is treated like an unset one; otherwise the directory would be made at
        // the root of the file system.
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/nuvtest-signers.XXXXXX";
        // mkdtemp replaces the six X characters in place, so templ afterwards holds the real
        // directory name.
        if (::mkdtemp(templ.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed for " + templ);
        }
        m_home = templ;
        m_env = nuvtest::currentEnvironment();
        // Points gpg at this directory, so the keyring of the user running the tests is neither
        // read nor changed.
        nuvtest::setEnvironment(m_env, "GNUPGHOME", m_home.c_str());
        runChecked({kGpg, "--batch", "--import",
                    nuvtest::sourceDir() + "/tests/service/configuration/keys/trusted-test-signer.sec.asc"},
                   m_env);
        // Loopback mode with an empty passphrase keeps gpg from opening a prompt, and "never"
        // gives the key no expiry date.
        runChecked({kGpg, "--batch", "--pinentry-mode", "loopback", "--passphrase", "", "--quick-gen-key",
                    "stranger <stranger@nuv.invalid>", "ed25519", "sign", "never"},
                   m_env);
        m_stranger = fingerprintOf("stranger@nuv.invalid");
        m_public[0] = runChecked({kGpg, "--batch", "--armor", "--export", kTrustedFingerprint}, m_env).output;
        m_public[1] = runChecked({kGpg, "--batch", "--armor", "--export", m_stranger}, m_env).output;
    }
    ~Keys()
    {
        // The agent is stopped before its home directory is removed, since it would otherwise keep
        // running after the program ends.
        nuvtest::ChildProcess kill;
        kill.arguments = {"/usr/bin/gpgconf", "--kill", "gpg-agent"};
        kill.environment = m_env;
        (void)nuvtest::runChild(kill);
        // The error code overload is used so that a failed removal does not throw out of a
        // destructor.
        std::error_code ec;
        fs::remove_all(m_home, ec);
    }
    const std::string& publicKey(Signer signer) const { return m_public[signer == Signer::Trusted ? 0 : 1]; }
    std::string sign(const std::string& content, Signer signer, bool detached) const
    {
        // With detached set the output is the signature alone; without it, gpg returns one message
        // holding both the content and the signature. The content arrives on standard input and
        // the result leaves on standard output, so no files are needed.
        const std::string who = signer == Signer::Trusted ? std::string(kTrustedFingerprint) : m_stranger;
        return runChecked({kGpg, "--batch", "--pinentry-mode", "loopback", "--passphrase", "", "--local-user", who,
                           detached ? "--detach-sign" : "--sign", "--output", "-"},
                          m_env, content)
            .output;
    }

private:
    std::string fingerprintOf(const std::string& uid)
    {
        const std::string colons = runChecked({kGpg, "--batch", "--with-colons", "--list-keys", uid}, m_env).output;
        // The leading newline ties the match to the start of a record. From "\nfpr:::::::::AB12:"
        // the five matched characters are skipped, then the empty fields, and the text up to the
        // next colon, "AB12", is the answer. The first such record belongs to the primary key.
        const size_t fpr = colons.find("\nfpr:");
        if (fpr == std::string::npos) {
            throw std::runtime_error("no fingerprint of " + uid);
        }
        const size_t start = colons.find_first_not_of(':', fpr + 5);
        return colons.substr(start, colons.find(':', start) - start);
    }

    std::string m_home;
    std::vector<std::string> m_env;
    std::string m_stranger;
    std::string m_public[2];
};

const Keys& keys()
{
    // Built on first use, so a run that needs no signature never starts gpg, and kept until the
    // program ends, which keeps the references publicKey() returns valid.
    static const Keys made;
    return made;
}

std::string quoted(const std::string& text)
{
    return nuvtest::jsonQuote(text);
}

} // namespace

const std::string& publicKey(Signer signer)
{
    return keys().publicKey(signer);
}

std::string sign(const std::string& content, Signer signer, bool detached)
{
    return keys().sign(content, signer, detached);
}

bool buildTrustsTestKey()
{
    return CScriptSignature::buildFingerprints().contains(QLatin1String(kTrustedFingerprint), Qt::CaseInsensitive);
}

// Order and SourceUri are left out entirely when not wanted, so a test can present an item that
// lacks them. MessageID starts empty, which outcome() shows as "Pending/" for an untouched default
// task.
std::string taskJson(const Task& task)
{
    std::string settings = R"("Type":)" + quoted(task.type) + R"(,"ProgramName":)" + quoted(task.programName);
    if (task.hasOrder) {
        settings += R"(,"Order":)" + std::to_string(task.order);
    }
    if (!task.sourceUri.empty()) {
        settings += R"(,"SourceUri":)" + quoted(task.sourceUri);
    }
    return R"({"Properties":{"BaselineSettings":{)" + settings + R"(},"TaskResults":{"TaskState":)" +
           quoted(task.state) + R"(,"MessageID":""}}})";
}

std::string taskListJson(const std::vector<Task>& tasks)
{
    std::string list;
    for (const Task& task : tasks) {
        list += (list.empty() ? "" : ",") + taskJson(task);
    }
    return "[" + list + "]";
}

std::string recordingScript(const std::string& marker, int exitCode)
{
    // The file is opened for appending, so the number of "ran" lines tells how often the script
    // was run. JSON quoting serves here as Python string quoting.
    return "import sys\nopen(" + quoted(marker) + ", 'a').write('ran\\n')\nsys.exit(" + std::to_string(exitCode) +
           ")\n";
}

void ConfigureTest::SetUp()
{
    ControllerTest::SetUp();
    nuvtest::makeDirs(configureDirectory());
}

void ConfigureTest::TearDown()
{
    // The interface was built on a pointer to the adapter, so it goes first, and both go before
    // the base class takes its set-up down.
    m_rvx.reset();
    m_adapter.reset();
    ControllerTest::TearDown();
}

void ConfigureTest::buildObjects()
{
    // Assigning the new adapter destroys the old one, so the interface that points to it has to be
    // dropped beforehand.
    m_rvx.reset();
    m_adapter = std::make_unique<CRVXAdapter>(QStringLiteral("/opt/nuv/bin"), true, true);
    m_rvx = std::make_unique<CRVXInterface>(m_adapter.get(), true, false);
}

void ConfigureTest::seedPages()
{
    sim().seed(kTaskPage, R"({"Id":"tasksettings","TaskSettings":[]})");
    sim().seed(kBaselinePage, R"({"Id":"firmwaredriverbaselinesettings"})");
}

void ConfigureTest::startOverVnic()
{
    startVnic();
    addAppAccount();
    seedPages();
}

bool ConfigureTest::startOverChannel()
{
    // Nothing is seeded when the channel cannot be started; the caller has to check the answer
    // before using the pages.
    if (!startChannel(5, 3)) {
        return false;
    }
    seedPages();
    return true;
}

void ConfigureTest::seedTasks(const std::vector<Task>& tasks, bool appliance)
{
    sim().seed(appliance ? kApplianceTaskPage : kTaskPage,
               R"({"Id":"tasksettings","TaskSettings":)" + taskListJson(tasks) + "}");
}

Json::Value ConfigureTest::tasksOn(bool appliance)
{
    return nuvtest::parseJson(sim().resource(appliance ? kApplianceTaskPage : kTaskPage))["body"]["TaskSettings"];
}

std::string ConfigureTest::outcome(int position, bool appliance)
{
    // A position beyond the list gives null values, which read as empty strings, so a missing item
    // shows as "/" and does not throw.
    const Json::Value results = tasksOn(appliance)[position]["Properties"]["TaskResults"];
    return results["TaskState"].asString() + "/" + results["MessageID"].asString();
}

int ConfigureTest::configure(const std::vector<std::string>& parameters, std::string& printed, bool offline)
{
    HIntentList list;
    bool serverSettings = false;
    for (const std::string& token : parameters) {
        // The first equals sign divides the token, so "name=a=b" has the value "a=b"; a token
        // without one gets an empty value.
        const size_t equals = token.find('=');
        HSharedPtr parameter(new CHIntent());
        const std::string name = token.substr(0, equals);
        parameter->setString(QStringLiteral("parameter_name"), QString::fromStdString(name).toUpper());
        parameter->setString(QStringLiteral("parameter_value"),
                             QString::fromStdString(equals == std::string::npos ? "" : token.substr(equals + 1)));
        list.append(parameter);
        // Compared with the name as the test wrote it, not the upper-case form stored in the list,
        // so the flag is raised by the lower-case spelling alone.
        serverSettings = serverSettings || name == "serversettings";
    }
    // Each command runs in a process of its own, with nothing of the pages cached.
    buildObjects();
    CConfigureCommandExecutor executor(false, false, list, nullptr, m_rvx.get(), m_adapter.get(), offline,
                                       serverSettings);
    int result = -1;
    printed = nuvtest::captureStdout([&] { result = executor.execute(); });
    return result;
}

// Needs at least one chunk, as the count is a divisor. For key "k" and three chunks the names are
// k1, k2, k3, or k, k1, k2 when unnumbered is set.
void ConfigureTest::putChunks(const std::string& key, const std::string& content, int chunks, bool unnumbered)
{
    std::vector<std::string> names;
    for (int i = 0; i < chunks; ++i) {
        names.push_back(unnumbered && i == 0 ? key : key + std::to_string(unnumbered ? i : i + 1));
    }
    // The appliance cuts the script in the text order of the names ("10" before "2").
    std::sort(names.begin(), names.end());
    // Rounded up so the chunks cover the whole content: 25 bytes in 10 chunks gives a size of 3,
    // so eight full chunks, one of a single byte and an empty last one.
    const size_t size = (content.size() + chunks - 1) / chunks;
    for (int i = 0; i < chunks; ++i) {
        const std::string& name = names[size_t(i)];
        // The start is capped at the content's length, because substr throws when it begins past
        // the end; at exactly the end it gives an empty part.
        const std::string part = content.substr(std::min(content.size(), i * size), size);
        control(R"({"cmd":"blob-put","namespace":"tmp","key":)" + quoted(name) + R"(,"text":)" + quoted(part) + "}");
    }
}

void ConfigureTest::placeSignature(const std::string& scriptName, const std::string& content, Signer signer)
{
    // The key file has a fixed name, so a later call with another signer replaces the key that
    // earlier signatures in the folder were made with.
    nuvtest::writeFile(signatureFolder() + "/signer.pub", publicKey(signer));
    nuvtest::writeFile(signatureFolder() + "/" + scriptName + ".sig", sign(content, signer));
}

std::string ConfigureTest::makeFloppy(const std::string& name, const std::map<std::string, std::string>& files)
{
    const std::string source = nuvtest::root() + "/images/" + name + ".d";
    nuvtest::makeDirs(source);
    for (const auto& file : files) {
        nuvtest::writeFile(source + "/" + file.first, file.second);
    }
    nuvtest::ChildProcess xorriso;
    // The Rock Ridge and Joliet options keep long and mixed-case file names, which plain ISO 9660
    // would shorten.
    xorriso.arguments = {
        "/usr/bin/xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-o", sim().stateDir() + "/" + name, source};
    const nuvtest::ChildResult made = nuvtest::runChild(xorriso);
    // Records a failure without stopping, so the address is returned even when no image was made.
    EXPECT_EQ(made.exitCode, 0) << made.output;
    return "https://127.0.0.1:8443/floppies/" + name;
}

void ConfigureTest::addFloppyDevice()
{
    control(R"({"cmd":"virtual-media-add","id":"Floppy1","mediaTypes":["Floppy","USBStick"]})");
    control(R"({"cmd":"virtual-media-present","usbMountPoint":"media/floppy"})");
}

bool ConfigureTest::floppyInserted()
{
    // A page without "Inserted" reads as false, the same as an empty drive.
    return nuvtest::parseJson(sim().resource(kFloppy))["body"]["Inserted"].asBool();
}

} // namespace configuretest
