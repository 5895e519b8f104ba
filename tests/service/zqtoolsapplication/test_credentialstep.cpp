// The controller-credential step of a one-shot command against the simulated controller
// over the virtual NIC: parameters taken out, prompts read from standard input (a plain
// file, not a terminal), credentials tested and stored for "SET" only, stored ones loaded
// without a user name, and no password in what the program logs or prints.
#include "controllerhost.h"

#include "ccommandlineparser.h"
#include "cjsondocumentfile.h"
#include "cnuvombrixdetails.h"
#include "commandid.h"
#include "crvxadapter.h"
#include "czqtoolsapplication.h"
#include "recordstest.h"

namespace {

// The letter outside ASCII makes comparisons with this password also check that the text survives
// the way through QString and back to UTF-8.
const char kWrongPassword[] = "n0t-the-Pässword";
const char kSuccess[] = "Successfully saved Ombrix credentials. Use the command nuv -clearombrixcreds to clear stored "
                        "Ombrix credentials.\n";
const char kRefused[] = "Ombrix cannot be accessed with the username and password supplied.\n";
// The prompts are listed without the line end that follows a reply. The tests add that "\n"
// themselves when they build the expected screen.
const char kPasswordPrompt[] = "Provide Ombrix password for Ombrix username: \n";
const char kKeyPathPrompt[] = "Enter private key path :\n";
const char kKeyQuestion[] = "Does private key has an associated password(yes/no) :\n";
const char kKeyPasswordPrompt[] = "Enter private key password :\n";

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// An adapter whose certificate data a test may read.
class CertificateAdapter : public CRVXAdapter
{
public:
    CertificateAdapter() : CRVXAdapter(QStringLiteral("/opt/nuv/bin"), false, true) {}
    std::string certificate() const { return m_certificatepath.toStdString(); }
    std::string privateKey() const { return m_privatekeypath.toStdString(); }
    std::string keyPassword() const { return m_privatekeypassword.toStdString(); }
    // getCredentials fills the user name and the password together, so this accessor and user()
    // each fetch both and drop the half they don't need.
    std::string password() const
    {
        QString user;
        QString password;
        getCredentials(user, password);
        return password.toStdString();
    }
    std::string user() const
    {
        QString user;
        QString password;
        getCredentials(user, password);
        return user.toStdString();
    }
};

// One parsed command line: its id and its parameter list, as the one-shot path hands them on.
struct Parsed
{
    // Stays 0, with an empty list beside it, when the parser refuses the line.
    int id = 0;
    HIntentList parameters;
};

// The function returns a value, so a fatal ASSERT can't be used in it. A refused line is recorded
// as a failure and the test goes on with an empty result. Tests that depend on the command
// therefore assert the id themselves.
Parsed parse(const std::string& line)
{
    CCommandLineParser parser(nullptr);
    Parsed parsed;
    if (!parser.parse(q(line))) {
        ADD_FAILURE() << "the parser refused " << line;
        return parsed;
    }
    const HSharedPtr command = parser.getCommandObject();
    bool found = false;
    parsed.id = static_cast<int>(command->getLongLong(QStringLiteral("command_index"), found));
    const HSharedPtr parameters = command->getObject(QStringLiteral("parameters"), found);
    // Without a parameters object the list stays empty, which the step has to accept as well.
    if (parameters) {
        parsed.parameters = parameters->getObjectList(QStringLiteral("parameter"), found);
    }
    return parsed;
}

// Names are upper-cased so that expectations don't depend on how a test typed them:
// "pollingintervalinminutes" comes back as "POLLINGINTERVALINMINUTES". Order and duplicates are
// kept, so comparing the whole vector also shows that nothing else is left in the list.
std::vector<std::string> namesOf(const HIntentList& parameters)
{
    std::vector<std::string> names;
    for (const HSharedPtr& parameter : parameters) {
        bool found = false;
        names.push_back(parameter->getString(QStringLiteral("parameter_name"), found).toUpper().toStdString());
    }
    return names;
}

class CredentialStep : public controllerhost::ControllerTest
{
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        // Held in a member, not a local, so that it lasts through the test body, where credentials
        // are stored.
        m_random = std::make_unique<recordstest::RandomSource>();
        startVnic();
        // Without an active application account only the credentials given log in.
        addAppAccount(false);
        // The collection may be empty: the tests ask whether the managers can be reached, not what
        // they are.
        sim().seed("/redfish/v1/Managers", R"({"Members":[]})");
    }

    // The step on the adapter with the parsed line; what it printed.
    std::string run(CRVXAdapter& adapter, Parsed& parsed, const std::string& input = std::string())
    {
        // Standard input is replaced before the step starts and stays so until the function
        // returns. With the default empty input, a prompt that a test doesn't expect finds no
        // reply and shows up in the returned text.
        nuvtest::ScopedStdin in(input);
        // Both interfaces work on the caller's adapter, and the parameter list is passed on by
        // reference. After the call a test can therefore look at the credentials left in the
        // adapter and at the parameters left in the list.
        CRVXInterface rvx(&adapter, false, false);
        CJsonInterface store(0, adapter);
        CNUVMetadataInterface metadata(&rvx, &store, false);
        return nuvtest::captureStdout(
            [&] { CZQTOOLSApplication::applyCredentialParameters(metadata, adapter, parsed.id, parsed.parameters); });
    }

    // No trace of the secret where the program writes: log file, system log, stored record.
    void expectNowhere(const std::string& secret, const std::string& printed)
    {
        // Callers that have already compared the whole output with an exact text pass an empty
        // string here, which makes this one check trivial and leaves the log and record checks.
        EXPECT_EQ(printed.find(secret), std::string::npos) << printed;
        EXPECT_EQ(logText().find(secret), std::string::npos);
        EXPECT_FALSE(fileLogged(secret));
        // Several cases must not leave a record at all, so its absence is accepted here and
        // asserted by the tests that require it.
        if (nuvtest::exists(CNUVOmbrixDetails::recordPath().toStdString())) {
            EXPECT_EQ(nuvtest::readFile(CNUVOmbrixDetails::recordPath().toStdString()).find(secret), std::string::npos);
        }
    }

    // The line mixes letter cases in the parameter names and puts an unrelated parameter first.
    // That one has to survive the step, while the two credential parameters have to go.
    std::string setLine(const std::string& password)
    {
        return "-set pollingintervalinminutes=30 OmbrixUserName=" + sim().userName() + " ombrixpassword=" + password;
    }

    std::unique_ptr<recordstest::RandomSource> m_random;
};

} // namespace

TEST_F(CredentialStep, SetStoresCredentialsTheControllerAccepts)
{
    Parsed parsed = parse(setLine(sim().password()));
    ASSERT_EQ(parsed.id, CMD_SET);
    CertificateAdapter adapter;
    const std::string printed = run(adapter, parsed);
    EXPECT_EQ(printed, kSuccess);
    EXPECT_TRUE(logged("In handleOMBRIXCredentials()"));
    EXPECT_TRUE(logged("Successfully saved Ombrix credentials."));
    EXPECT_EQ(namesOf(parsed.parameters), std::vector<std::string>{"POLLINGINTERVALINMINUTES"})
        << "no executor sees the credentials";

    // A later process finds them stored, the password only as cipher text.
    CertificateAdapter later;
    // This adapter shares no object with the one that saved, so what it returns has to come from
    // storage.
    EXPECT_EQ(later.loadOmbrixCredentials(), 0);
    EXPECT_EQ(later.user(), sim().userName());
    EXPECT_EQ(later.password(), sim().password());
    // The record exists at this point, so the search covers it too and would find a password
    // written as plain text.
    expectNowhere(sim().password(), printed);
}

TEST_F(CredentialStep, SetWithRefusedCredentialsStoresNothingButUsesThemForTheRun)
{
    Parsed parsed = parse(setLine(kWrongPassword));
    CertificateAdapter adapter;
    const std::string printed = run(adapter, parsed);
    EXPECT_EQ(printed, kRefused);
    // sizeof counts the terminating null, so taking off 2 drops it and the line feed: 68 bytes
    // become the 66 characters of the sentence. The log is searched for the text without its line
    // end.
    EXPECT_TRUE(logged(std::string(kRefused, sizeof kRefused - 2)));
    EXPECT_EQ(namesOf(parsed.parameters), std::vector<std::string>{"POLLINGINTERVALINMINUTES"});
    EXPECT_FALSE(nuvtest::exists(CNUVOmbrixDetails::recordPath().toStdString()));
    EXPECT_FALSE(nuvtest::exists(nuvtest::path("/opt/nuv/vital/nuv_aes")));
    // Refusal concerns storing alone: the adapter keeps the pair it was given, even though the
    // controller turned it down.
    EXPECT_EQ(adapter.user(), sim().userName());
    EXPECT_EQ(adapter.password(), kWrongPassword);
    expectNowhere(kWrongPassword, printed);
}

TEST_F(CredentialStep, AMissingPasswordIsAskedForOnceAndTrimmed)
{
    // The order of the rows matters. Both share one record path, and "-set" leaves a record
    // behind, so "-status" has to run first for its check that no record exists.
    const struct
    {
        const char* word;
        const char* expected; // after the prompt
    } rows[] = {
        {"-status", ""},
        {"-set", kSuccess},
    };
    for (const auto& row : rows) {
        Parsed parsed = parse(std::string(row.word) + " ombrixusername=" + sim().userName());
        CertificateAdapter adapter;
        // The blanks and the tab around the password must go, and the second line must not become
        // part of it. The reply "  \tpassword  " thus has to arrive as "password".
        const std::string printed = run(adapter, parsed, "  \t" + sim().password() + "  \nleft over\n");
        // An exact comparison also shows that the prompt came once. The "\n" after it is the line
        // end written after the reply.
        EXPECT_EQ(printed, std::string(kPasswordPrompt) + "\n" + row.expected) << row.word;
        EXPECT_EQ(adapter.password(), sim().password()) << row.word;
        EXPECT_TRUE(parsed.parameters.isEmpty()) << row.word;
        EXPECT_EQ(nuvtest::exists(CNUVOmbrixDetails::recordPath().toStdString()), parsed.id == CMD_SET)
            << "only SET stores them";
        expectNowhere(sim().password(), printed);
    }
}

TEST_F(CredentialStep, StatusUsesGivenCredentialsForTheRunOnly)
{
    Parsed parsed = parse("-status ombrixusername=" + sim().userName() + " ombrixpassword=" + sim().password());
    ASSERT_EQ(parsed.id, CMD_STATUS);
    CertificateAdapter adapter;
    // Unlike "-set", this command reports neither success nor refusal, so its own output isn't
    // mixed with credential messages.
    EXPECT_EQ(run(adapter, parsed), "");
    EXPECT_TRUE(parsed.parameters.isEmpty());
    EXPECT_EQ(adapter.password(), sim().password());
    EXPECT_TRUE(adapter.isManagersReachable()) << "this run logs in with them";
    EXPECT_FALSE(nuvtest::exists(CNUVOmbrixDetails::recordPath().toStdString()));
    expectNowhere(sim().password(), "");
}

TEST_F(CredentialStep, WithoutAUserNameTheStoredCredentialsAreLoaded)
{
    {
        CRVXAdapter first(QStringLiteral("/opt/nuv/bin"), false, true);
        // The block ends the first adapter's life before the step runs, so the second one can't
        // get the credentials from it, only from the stored record.
        ASSERT_EQ(first.saveOmbrixCredentials(q(sim().userName()), q(sim().password())), 0);
    }
    // A lone password is dropped.
    Parsed parsed = parse("-status ombrixpassword=" + std::string(kWrongPassword));
    CertificateAdapter adapter;
    EXPECT_EQ(run(adapter, parsed), "");
    EXPECT_TRUE(parsed.parameters.isEmpty());
    // The stored pair is used as a whole. Had the lone password been combined with the stored user
    // name, the next check would see the wrong password.
    EXPECT_EQ(adapter.user(), sim().userName());
    EXPECT_EQ(adapter.password(), sim().password());
    EXPECT_TRUE(adapter.isManagersReachable());
    expectNowhere(kWrongPassword, "");
    expectNowhere(sim().password(), "");
}

TEST_F(CredentialStep, AppAccountCommandsAreLeftAlone)
{
    for (const char* line : {"appaccount create -u admin -p Secret-1", "appaccount delete"}) {
        Parsed parsed = parse(line);
        // Guards the loop: if the parser gave these lines another id, the checks below would no
        // longer be about the account commands.
        ASSERT_TRUE(parsed.id == CMD_CREATE || parsed.id == CMD_DELETE) << line;
        // Taken before the run because the step may change the list in place. The -u and -p values
        // belong to the command itself and have to reach its executor.
        const std::vector<std::string> before = namesOf(parsed.parameters);
        CertificateAdapter adapter;
        EXPECT_EQ(run(adapter, parsed), "") << line;
        EXPECT_EQ(namesOf(parsed.parameters), before) << line;
        EXPECT_EQ(adapter.user(), "") << line;
    }
    // One check after the loop covers both commands, and it shows that the credential handling
    // wasn't even entered.
    EXPECT_FALSE(logged("In handleOMBRIXCredentials()"));
}

TEST_F(CredentialStep, ClientCertificateAndItsKeyAreAskedForWhenTheFilesExist)
{
    const std::string certificate = nuvtest::root() + "/client.pem";
    const std::string key = nuvtest::root() + "/client.key";
    // The contents are placeholders, since this test depends on the files' existence and not on a
    // usable certificate or key.
    nuvtest::writeFile(certificate, "certificate");
    nuvtest::writeFile(key, "key");
    // Each row gives the path, the typed replies, the whole expected screen, and the key path and
    // key password the adapter should hold. The last row shows how loosely the question is read:
    // "Well, YES please" counts as yes, whereas "no" ends the dialogue without the password
    // prompt.
    const struct
    {
        std::string path;
        std::string input;
        std::string screen;
        std::string key;
        std::string keyPassword;
    } rows[] = {
        // A path that does not exist: no prompt at all.
        {nuvtest::root() + "/absent.pem", "", "", "", ""},
        // A key path that does not exist: no question about its password. Replies read
        // from a pipe are not echoed; each is followed by a line end.
        {certificate, " /nowhere.key \n", std::string(kKeyPathPrompt) + "\n", "/nowhere.key", ""},
        {certificate, key + "\nno\n", std::string(kKeyPathPrompt) + "\n" + kKeyQuestion + "\n", key, ""},
        {certificate, key + "\nWell, YES please\n  key-Pass \n",
         std::string(kKeyPathPrompt) + "\n" + kKeyQuestion + "\n" + kKeyPasswordPrompt + "\n", key, "key-Pass"},
    };
    for (const auto& row : rows) {
        Parsed parsed = parse("-status ombrixcertificate=" + row.path);
        CertificateAdapter adapter;
        const std::string printed = run(adapter, parsed, row.input);
        EXPECT_EQ(printed, row.screen) << row.path << " " << row.input;
        // The path is handed to the adapter even when no such file exists, as in the first row.
        // The same holds for the key path in the second, where " /nowhere.key " is stored without
        // its blanks.
        EXPECT_EQ(adapter.certificate(), row.path);
        EXPECT_EQ(adapter.privateKey(), row.key) << row.input;
        EXPECT_EQ(adapter.keyPassword(), row.keyPassword) << row.input;
        EXPECT_TRUE(parsed.parameters.isEmpty());
    }
    expectNowhere("key-Pass", "");
}

TEST_F(CredentialStep, ACertificateParameterWithoutValueStaysForTheExecutor)
{
    // Built by hand: the parser only hands over parameters with a value.
    Parsed parsed = parse("-status ombrixusername=" + sim().userName() + " ombrixpassword=" + sim().password());
    // This parameter has a name and nothing else. It is appended after the two credential
    // parameters, so the step has to remove those and leave this one in place.
    HSharedPtr bare(new CHIntent());
    bare->setString(QStringLiteral("parameter_name"), QStringLiteral("ombrixCertificate"));
    parsed.parameters.append(bare);
    CertificateAdapter adapter;
    EXPECT_EQ(run(adapter, parsed), "");
    EXPECT_EQ(namesOf(parsed.parameters), std::vector<std::string>{"OMBRIXCERTIFICATE"});
    EXPECT_EQ(adapter.certificate(), "");
}

TEST_F(CredentialStep, ADamagedRecordIsKeptAsideNotReplacedByADefault)
{
    // Stored credentials whose record was cut short (a full disk, an editor).
    {
        CRVXAdapter first(QStringLiteral("/opt/nuv/bin"), false, true);
        // Saved with the wrong password on purpose: when the right one is read back at the end, it
        // can't have come from this first record.
        ASSERT_EQ(first.saveOmbrixCredentials(q(sim().userName()), q(kWrongPassword)), 0);
    }
    const std::string record = CNUVOmbrixDetails::recordPath().toStdString();
    const std::string whole = nuvtest::readFile(record);
    // Half of the text leaves the beginning intact but cuts off the end, so the document can't be
    // parsed as a whole.
    const std::string damaged = whole.substr(0, whole.size() / 2);
    nuvtest::writeFile(record, damaged, 0600);

    // Loading finds nothing to load and writes nothing.
    Parsed status = parse("-status");
    CertificateAdapter adapter;
    EXPECT_EQ(run(adapter, status), "");
    EXPECT_EQ(adapter.user(), "");
    EXPECT_EQ(nuvtest::readFile(record), damaged) << "no default record over it";
    const QString copy = CJsonDocumentFile::keptCopyOf(QLatin1String(CNUVOmbrixDetails::kClassName));
    // Fatal, because the path is read right below and again after the new credentials are stored.
    ASSERT_FALSE(copy.isEmpty());
    EXPECT_EQ(nuvtest::readFile(copy.toStdString()), damaged);
    EXPECT_TRUE(logged("Corrupt metadata file"));

    // New credentials of "SET" take the record's place; the damaged one stays aside.
    Parsed set = parse(setLine(sim().password()));
    CertificateAdapter setter;
    EXPECT_EQ(run(setter, set), kSuccess);
    // The path found earlier is used again: saving must neither remove the kept copy nor overwrite
    // it with the new record.
    EXPECT_EQ(nuvtest::readFile(copy.toStdString()), damaged);
    CertificateAdapter later;
    EXPECT_EQ(later.loadOmbrixCredentials(), 0);
    EXPECT_EQ(later.password(), sim().password());
}
