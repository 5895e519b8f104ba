// The configure command's parts that need no controller: the request flags, the
// exit-code tables, the chunk names and their order, the plain-name rule, the signature
// check with Debian's gpg and the script's time limit with Debian's python.
#include "cconfigurecommandexecutor.h"
#include "configuretest.h"
#include "cscriptsignature.h"

#include "loggedtest.h"
#include "nuvtest.h"
#include "simhost.h"

#include <QElapsedTimer>

#include <filesystem>

using configuretest::Signer;

namespace {

namespace fs = std::filesystem;

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// Builds the parameter list that the executor takes: one intent for each pair, in the given order,
// with name and value as two strings. An option without a value, such as STAGE, carries an empty
// one.
HIntentList parameters(const std::vector<std::pair<const char*, const char*>>& list)
{
    HIntentList out;
    for (const auto& p : list) {
        HSharedPtr parameter(new CHIntent());
        parameter->setString(QStringLiteral("parameter_name"), QString::fromLatin1(p.first));
        parameter->setString(QStringLiteral("parameter_value"), QString::fromLatin1(p.second));
        out.append(parameter);
    }
    return out;
}

// Opens the executor's protected flags and runScript to the tests. It is built with null in place
// of the controller objects, so only the parts that do without a controller can be tested through
// it.
class Flags : public CConfigureCommandExecutor
{
public:
    Flags(const HIntentList& parameters, bool offline)
        : CConfigureCommandExecutor(false, false, parameters, nullptr, nullptr, nullptr, offline, false)
    {
    }
    // One letter for each flag that is set, in the fixed order B, L, S, so that a row can compare
    // all three at once whatever the order of its parameters.
    std::string flags() const
    {
        return std::string(m_biosFlag ? "B" : "") + (m_localStorageFlag ? "L" : "") + (m_stageFlag ? "S" : "");
    }
    using CConfigureCommandExecutor::runScript;
};

class ConfigureParts : public nuvtest::LoggedTest
{
};

} // namespace

// Flags are set only offline, and only by OPTIONS and STAGE. SERVERSETTINGS alone chooses where
// tasks are read but asks for no work, so it is refused like an empty list.
TEST_F(ConfigureParts, TheParametersSetTheRequestFlagsOnlyOffline)
{
    const char kOnline[] = "Configure Command, Mode is recognised as Online. Will not continue\n";
    struct Row
    {
        std::vector<std::pair<const char*, const char*>> parameters;
        bool offline;
        bool allowed;
        const char* flags;
        const char* printed;
    } rows[] = {
        {{{"OPTIONS", "bios,localstorage"}}, true, true, "BL", ""},
        {{{"OPTIONS", "LocalStorage"}}, true, true, "L", ""},
        {{{"OPTIONS", "BIOS"}, {"STAGE", ""}}, true, true, "BS", ""},
        {{{"SERVERSETTINGS", ""}, {"OPTIONS", "Bios"}}, true, true, "B", ""},
        {{{"SERVERSETTINGS", ""}}, true, false, "", ""},
        {{}, true, false, "", ""},
        {{{"OPTIONS", "BIOS"}}, false, false, "", kOnline},
        {{{"STAGE", ""}}, false, false, "", kOnline},
    };
    for (const Row& row : rows) {
        m_syslog.clear();
        // Each row gets an executor of its own, as flags once set would otherwise carry over to
        // the next row.
        Flags executor(parameters(row.parameters), row.offline);
        bool allowed = false;
        // captureStdout returns the printed text, so the command's answer has to leave the lambda
        // through a captured variable.
        const std::string printed = nuvtest::captureStdout([&] { allowed = executor.isCommandAllowed(); });
        SCOPED_TRACE(row.flags + std::string(" ") + printed);
        EXPECT_EQ(allowed, row.allowed);
        EXPECT_EQ(executor.flags(), row.flags);
        EXPECT_EQ(printed, row.printed);
        // The log line belongs to the offline rows that ask for nothing. An online refusal has its
        // own printed message and must not log this one.
        EXPECT_EQ(logged("None of the flags are set. Configure operation will not do anything."),
                  row.offline && !row.allowed);
        // Starts at -1, which is not an expected result, so that a 1 below can only come from
        // execute().
        int result = -1;
        (void)nuvtest::captureStdout([&] { result = executor.execute(); });
        EXPECT_EQ(result, 1) << "refused, or built without the controller objects";
    }
}

// The type is matched without regard to case, and a type that is not BIOS uses the storage table,
// as the "OTHER" row shows. A code missing from the chosen table gives
// IncorrectExitCodeForConfigure: 201 is known for BIOS only, and 12 is a gap in the storage table.
TEST(ConfigureExitCodes, EachTypeHasItsTable)
{
    struct Row
    {
        int code;
        const char* type;
        const char* id;
    } rows[] = {
        {1, "BIOS", "BiosSettingFailLoadSettingsBlob"},
        {2, "bios", "BiosSettingFailLoadCurrentSettings"},
        {3, "BIOS", "BiosSettingFailApplySettings"},
        {4, "BIOS", "BiosSettingFailValidateSettings"},
        {101, "BIOS", "BiosSettingInternalError"},
        {201, "BIOS", "BiosWriteResultToBlobFailed"},
        {16, "BIOS", "IncorrectExitCodeForConfigure"},
        {5, "BIOS", "IncorrectExitCodeForConfigure"},
        {1, "STORAGE", "LssStorageSettingFailLoadSettingsBlob"},
        {2, "STORAGE", "LssFailEstablishInitialState"},
        {3, "STORAGE", "LssFailEstablishReadControllerNode"},
        {4, "STORAGE", "LssMismatchConfigurationsNotSupportedEncryption"},
        {5, "STORAGE", "LssReinitializeControllerFailed"},
        {6, "STORAGE", "LssInternalError"},
        {7, "STORAGE", "LssMultipleLogicalDrives"},
        {8, "STORAGE", "LssMismatchGuid"},
        {9, "STORAGE", "LssMismatchConfigurationsNotSupported"},
        {10, "STORAGE", "LssLogicalDriveAddFailed"},
        {11, "STORAGE", "LssSetPriorityNoneFailed"},
        {12, "STORAGE", "IncorrectExitCodeForConfigure"},
        {13, "STORAGE", "LssInternalErrorDuringExecution"},
        {14, "STORAGE", "LssWriteResultToBlobFailed"},
        {15, "STORAGE", "LssMismatchConfigurationsNotSupportedAcuDrivetype"},
        {111, "STORAGE", "LssSetPriorityPrimaryFailed"},
        {170, "storage", "LssNoLogicalDriveResent"},
        {171, "STORAGE", "LssVarnelMismatchGuid"},
        {173, "STORAGE", "LssUnableDeleteLogicalDrive"},
        {201, "STORAGE", "IncorrectExitCodeForConfigure"},
        {3, "OTHER", "LssFailEstablishReadControllerNode"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(CConfigureCommandExecutor::exitCodeToMessageId(row.code, QLatin1String(row.type)),
                  QLatin1String(row.id))
            << row.type << " " << row.code;
    }
}

// Covers the two steps between a listing of the store and the joined script: chunkNames picks the
// names that belong to a type, and orderChunks puts their files in the order for joining.
TEST(ConfigureChunks, ListedChunksJoinInTheirTextOrder)
{
    const QString dir = QStringLiteral("/c/");
    // orderChunks works on file paths, not bare names. One directory for all of them leaves the
    // names to decide the order.
    auto paths = [&](const QStringList& names) {
        QStringList out;
        for (const QString& n : names) {
            out << dir + n;
        }
        return out;
    };
    QStringList twelve;
    // Counts down from 12, so that the input is in neither the expected order nor in number order,
    // and returning it unchanged would fail.
    for (int i = 12; i >= 1; --i) {
        twelve << QStringLiteral("biosActuatorZIP%1").arg(i);
    }
    QStringList textOrder;
    // Character by character "10" comes before "2", because '1' is less than '2'. Sorting by
    // number would give another text than the signed one.
    for (int i : {1, 10, 11, 12, 2, 3, 4, 5, 6, 7, 8, 9}) {
        textOrder << QStringLiteral("biosActuatorZIP%1").arg(i);
    }
    EXPECT_EQ(CConfigureCommandExecutor::orderChunks(paths(twelve)), paths(textOrder))
        << "as the appliance signed them";
    // A name that is the beginning of another sorts before it, so the chunk without a number comes
    // first wherever it stood in the list.
    EXPECT_EQ(CConfigureCommandExecutor::orderChunks(
                  paths({QStringLiteral("biosActuatorZIP2"), QStringLiteral("biosActuatorZIP"),
                         QStringLiteral("biosActuatorZIP1")})),
              paths({QStringLiteral("biosActuatorZIP"), QStringLiteral("biosActuatorZIP1"),
                     QStringLiteral("biosActuatorZIP2")}))
        << "the unnumbered chunk first";
    EXPECT_EQ(CConfigureCommandExecutor::orderChunks(
                  paths({QStringLiteral("biosActuatorZIPb"), QStringLiteral("biosActuatorZIPB"),
                         QStringLiteral("biosActuatorZIPa")})),
              paths({QStringLiteral("biosActuatorZIPB"), QStringLiteral("biosActuatorZIPa"),
                     QStringLiteral("biosActuatorZIPb")}))
        << "case-sensitive: upper case first";

    struct Row
    {
        // Names may be parted by line breaks or by blanks; the rows use both.
        const char* listing;
        const char* type;
        // Names come out in the order of the listing, since sorting is left to orderChunks, and a
        // repeated name comes out once. Letter case counts, and a name ends before a dot:
        // "biosActuatorZIP.sig" yields "biosActuatorZIP".
        QStringList names;
    } rows[] = {
        {"biosActuatorZIP2\nbiosActuatorZIP1\nlocalStorageActuatorZIP1\n",
         "BIOS",
         {QStringLiteral("biosActuatorZIP2"), QStringLiteral("biosActuatorZIP1")}},
        {"biosActuatorZIP2\nlocalStorageActuatorZIP1\nlocalStorageActuatorZIP\n",
         "STORAGE",
         {QStringLiteral("localStorageActuatorZIP1"), QStringLiteral("localStorageActuatorZIP")}},
        {"biosActuatorZIP.sig biosActuatorZIP3",
         "BIOS",
         {QStringLiteral("biosActuatorZIP"), QStringLiteral("biosActuatorZIP3")}},
        {"biosActuatorZIP1 biosActuatorZIP1 biosActuatorZIP",
         "BIOS",
         {QStringLiteral("biosActuatorZIP1"), QStringLiteral("biosActuatorZIP")}},
        {"BIOSACTUATORZIP1 other", "BIOS", {}},
        {"", "BIOS", {}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(CConfigureCommandExecutor::chunkNames(QLatin1String(row.listing), QLatin1String(row.type)), row.names)
            << row.listing;
    }
}

TEST(ConfigureNames, OnlyPlainNamesNameAScriptOrANamespace)
{
    // Dots and dashes are allowed anywhere. Only the complete names "." and ".." are refused as
    // they would lead to another directory, so "..x" is still a plain name.
    for (const char* name : {"biosActuatorZIP", "tmp", "a.b-c_9", "..x", "-"}) {
        EXPECT_TRUE(CConfigureCommandExecutor::isPlainName(QLatin1String(name))) << name;
    }
    // "x\n" is in the list because a pattern ending in "$" may also match before a final line
    // break; the rule must cover the whole text.
    for (const char* name : {"", ".", "..", "x;touch y", "a b", "a/b", "$(id)", "x\n", "\xc3\xa9"}) {
        // Read as UTF-8, the last name is a single accented letter: letters beyond ASCII are
        // refused as well.
        EXPECT_FALSE(CConfigureCommandExecutor::isPlainName(QString::fromUtf8(name))) << name;
    }
}

// Feeds made-up gpg status output to the parser. A signer counts only if a GOODSIG and a VALIDSIG
// with a trusted fingerprint are present and nothing in the output speaks against it, such as a
// bad second signature or signed data inside.
TEST(ScriptSignature, OnlyGoodSignaturesOfTrustedKeysCount)
{
    const QStringList trusted = {QStringLiteral("AAAA0000AAAA0000AAAA0000AAAA0000AAAA0000")};
    const std::string good = "[GNUPG:] GOODSIG 0000AAAA0000 signer\n";
    // In a VALIDSIG line the first field is the fingerprint of the key that signed and the last
    // one that of its primary key. For a signature made by a subkey the two differ.
    const std::string valid = "[GNUPG:] VALIDSIG %1 2026-01-01 1 0 4 0 22 8 00 %2\n";
    auto validsig = [&](const char* key, const char* primary) {
        return QString::fromStdString(valid).arg(QLatin1String(key), QLatin1String(primary)).toStdString();
    };
    // t is the fingerprint in the trusted list and u is one that is not. Putting them in either
    // place covers a trusted primary key and a trusted subkey.
    const char* t = "AAAA0000AAAA0000AAAA0000AAAA0000AAAA0000";
    const char* u = "BBBB0000BBBB0000BBBB0000BBBB0000BBBB0000";
    struct Row
    {
        const char* name;
        std::string status;
        bool trustedSigner;
    } rows[] = {
        {"a trusted primary key", good + validsig(t, t), true},
        {"a subkey of the trusted key", good + validsig(u, t), true},
        {"a trusted subkey", good + validsig(t, u), true},
        {"in lower case", good + validsig("aaaa0000aaaa0000aaaa0000aaaa0000aaaa0000", u), true},
        {"an untrusted key", good + validsig(u, u), false},
        {"no GOODSIG", validsig(t, t), false},
        {"a bad second signature", good + validsig(t, t) + "[GNUPG:] BADSIG 0000BBBB0000 other\n", false},
        {"an expired key", "[GNUPG:] EXPKEYSIG 0000AAAA0000 signer\n" + validsig(t, t), false},
        {"signed data inside", "[GNUPG:] PLAINTEXT 62 0\n" + good + validsig(t, t), false},
        {"not status lines", "GOODSIG x\nVALIDSIG " + std::string(t) + "\n", false},
        {"nothing", "", false},
    };
    for (const Row& row : rows) {
        // trustedSigner gives an empty result when nobody trusted has signed, so being empty must
        // be the opposite of what the row expects.
        EXPECT_EQ(CScriptSignature::trustedSigner(QByteArray::fromStdString(row.status), trusted).isEmpty(),
                  !row.trustedSigner)
            << row.name;
    }
}

// Runs the real gpg on real signatures. The rows tell apart a check that fails, a key that cannot
// be imported and a folder without keys, because verify() reports each with a result of its own.
TEST_F(ConfigureParts, GpgVerifiesInAKeyringOfItsOwn)
{
    const std::string script = "print('configured')\n";
    const std::string keysDir = nuvtest::path("/opt/nuv/signature_files");
    const std::string work = nuvtest::path("/opt/nuv/tmp/stagingdirectory/configure");
    nuvtest::makeDirs(work, 0700);
    // The script is the only file in the work directory, which the count at the end of each row
    // relies on.
    nuvtest::writeFile(work + "/biosActuatorZIP", script);
    // The account's own keyring, which the check must leave alone.
    const std::string accountHome = nuvtest::root() + "/accounthome";
    // An empty directory takes the place of the account's keyring. gpg would create its files here
    // if the check ran it without a home of its own, and the last line of the test would find
    // them.
    nuvtest::makeDirs(accountHome, 0700);
    const nuvtest::ScopedEnv home("GNUPGHOME", accountHome.c_str());
    const QStringList buildKeys = CScriptSignature::buildFingerprints();
    // The default CScriptSignature below trusts the fingerprints of the build. Without the test
    // key among them the "Verified" rows could not pass, so the test stops here and names the keys
    // it found.
    ASSERT_TRUE(configuretest::buildTrustsTestKey())
        << "this build trusts other keys: " << buildKeys.join(' ').toStdString();

    // Which public key files lie in the folder beside the signature. It is independent of who
    // signed, so that a stranger's signature can be tried next to a trusted key.
    enum Keys { Trusted, Stranger, Both, Broken, None };
    struct Row
    {
        const char* name;
        Keys keys;
        Signer signer;
        std::string signedContent;
        // When false, the .sig file holds a signed message with its own content instead of a
        // signature over the script. gpg can find such a message good although it says nothing
        // about the script.
        bool detached;
        // Checks against an empty list of fingerprints. Even a good signature by the test key must
        // then be rejected, so an empty list does not mean that every key is accepted.
        bool trustNothing;
        CScriptSignature::Result result;
    } rows[] = {
        {"the trusted key", Trusted, Signer::Trusted, script, true, false, CScriptSignature::Result::Verified},
        {"the trusted key among others", Both, Signer::Trusted, script, true, false,
         CScriptSignature::Result::Verified},
        {"a key only the floppy carries", Stranger, Signer::Stranger, script, true, false,
         CScriptSignature::Result::NotVerified},
        {"a stranger's with the trusted key beside it", Both, Signer::Stranger, script, true, false,
         CScriptSignature::Result::NotVerified},
        {"another content", Trusted, Signer::Trusted, script + "#", true, false, CScriptSignature::Result::NotVerified},
        {"signed data in place of a signature", Trusted, Signer::Trusted, "print('other')\n", false, false,
         CScriptSignature::Result::NotVerified},
        {"no trusted fingerprint set", Trusted, Signer::Trusted, script, true, true,
         CScriptSignature::Result::NotVerified},
        {"a key file that is none", Broken, Signer::Trusted, script, true, false,
         CScriptSignature::Result::ImportFailed},
        {"no key file", None, Signer::Trusted, script, true, false, CScriptSignature::Result::NoKeys},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Removes the folder with the keys of the row before, as a trusted key left there would
        // change what this row tests.
        fs::remove_all(keysDir);
        nuvtest::makeDirs(keysDir);
        if (row.keys == Trusted || row.keys == Both) {
            nuvtest::writeFile(keysDir + "/trusted.pub", configuretest::publicKey(Signer::Trusted));
        }
        if (row.keys == Stranger || row.keys == Both) {
            nuvtest::writeFile(keysDir + "/stranger.pub", configuretest::publicKey(Signer::Stranger));
        }
        if (row.keys == Broken) {
            nuvtest::writeFile(keysDir + "/broken.pub", "not a key");
        }
        // The signature is written in every row, so the "NoKeys" result can only come from the
        // missing key files.
        nuvtest::writeFile(keysDir + "/biosActuatorZIP.sig",
                           configuretest::sign(row.signedContent, row.signer, row.detached));
        const CScriptSignature check = row.trustNothing ? CScriptSignature(QStringList()) : CScriptSignature();
        EXPECT_EQ(check.verify(q(keysDir), q(keysDir + "/biosActuatorZIP.sig"), q(work + "/biosActuatorZIP")),
                  row.result)
            << logText();
        // The one entry left is the script itself; a keyring that the check did not remove would
        // make it two.
        EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 1)
            << "the check's keyring is gone";
    }
    EXPECT_TRUE(fs::is_empty(accountHome)) << "the account's keyring is never touched";
}

// runScript's return value says whether the script ended by itself; exitCode means something only
// if it did. The three scripts cover a timeout, a death by signal and a normal exit.
TEST_F(ConfigureParts, AScriptPastItsTimeLimitIsEnded)
{
    const nuvtest::sim::ScopedSimPath path;
    const std::string dir = nuvtest::root() + "/scripts";
    nuvtest::writeFile(dir + "/slow.py", "import time\ntime.sleep(120)\n");
    nuvtest::writeFile(dir + "/killed.py", "import os, signal\nos.kill(os.getpid(), signal.SIGKILL)\n");
    nuvtest::writeFile(dir + "/exits.py", "import sys\nsys.exit(3)\n");
    Flags executor(HIntentList(), true);
    int exitCode = -1;
    {
        // 75 minutes in 4.5 seconds.
        const nuvtest::ScopedEnv scale("NUV_TIME_SCALE", "1000");
        // The scale shortens the program's waiting but not the script's sleep of 120 real seconds.
        // The limit strikes after about 4.5 s, so the bound of 60 s lies clearly between the two.
        QElapsedTimer timer;
        timer.start();
        EXPECT_FALSE(
            executor.runScript(q(dir), q(dir + "/slow.py"), CConfigureCommandExecutor::kScriptTimeLimitMs, exitCode));
        EXPECT_LT(timer.elapsed(), 60000) << "ended at the limit, long before the script would";
    }
    // The time scale ended with the block above. Under it these 60000 ms would shrink to 60 ms,
    // hardly enough for Python to start.
    EXPECT_FALSE(executor.runScript(q(dir), q(dir + "/killed.py"), 60000, exitCode)) << "a signal is no exit code";
    // An exit code other than 0 still counts as a script that ran: the call returns true and
    // leaves the meaning of the 3 to the exit-code table.
    ASSERT_TRUE(executor.runScript(q(dir), q(dir + "/exits.py"), 60000, exitCode));
    EXPECT_EQ(exitCode, 3);
}
