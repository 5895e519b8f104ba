// The input file as the stand-in decrypted it, and what keeps the update manager from
// running on a file it could not be given.
#include "xupadaptertest.h"

#include "cglobal.h"
#include "golden.h"

#include <filesystem>

using xupadaptertest::q;
using xupadaptertest::XupAdapterTest;

namespace {

const char kGolden[] = "tests/service/zqxupadapter/golden/";

struct InputRow
{
    const char* golden;
    const char* operation;
    bool debranded;
    const char* version;
    bool directDeploy;
    bool ignoreWarnings;
    bool softwareOnly, firmwareOnly, rewrite, downgrade;
    const char* user;
    const char* password;
    std::vector<std::string> arguments; // before "-inputfileenc" and the file
    bool block;                         // the credential block is there
};

// The values follow the member order, so the four flags in a row are software only, firmware only,
// rewrite and downgrade. Both Stage rows expect -overridedb, whether rewrite is set or not. Only
// the Deploy row with IgnoreWarnings on expects -ignore_warnings; Stage and Verify rows with the
// same setting do not. The credential block is expected in the debranded rows for 8.1 and 8.10 but
// not in the one for 8.0, although all three have the same credentials.
const InputRow kInputRows[] = {
    {"deploy_older_plain.txt", "Deploy", false, "7.6", false, false, false, false, false, false, "", "", {}, false},
    {"deploy_direct_firmware_rewrite.txt",
     "Deploy",
     true,
     "8.0",
     true,
     true,
     false,
     true,
     true,
     false,
     "admin",
     "Secret-1",
     {"-ignore_warnings"},
     false},
    {"stage_software_credentials.txt",
     "Stage",
     true,
     "8.1",
     true,
     true,
     true,
     false,
     false,
     false,
     "admin",
     "Secret-1",
     {"-overridedb"},
     true},
    {"stage_forceall_rewrite_downgrade.txt",
     "Stage",
     false,
     "8.2",
     false,
     false,
     true,
     true,
     true,
     true,
     "admin",
     "",
     {"-overridedb"},
     false},
    {"verify_forceall_rewrite_downgrade.txt",
     "Verify",
     true,
     "8.10",
     false,
     true,
     true,
     true,
     true,
     true,
     "admin",
     "Secret-1",
     {},
     true},
};

// Reads two hex digits per byte, so "4a4b" gives the bytes of "JK". A single character left at the
// end, such as a line feed, is dropped. A pair that doesn't begin with a hex digit makes std::stoi
// throw.
std::string hexToBytes(const std::string& hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

} // namespace

TEST_F(XupAdapterTest, InputFilesAsTheUpdateManagerReadsThem)
{
    for (const InputRow& row : kInputRows) {
        // The rows share one fixture, so each sets all options again, the false ones too. A true
        // left from the row before would change the input file.
        setSetting("DirectDeploy", row.directDeploy);
        setSetting("IgnoreWarnings", row.ignoreWarnings);
        setInstallationOptions(row.softwareOnly, row.firmwareOnly, row.rewrite, row.downgrade);
        setCredentials(row.user, row.password);
        auto xup = adapter(row.debranded);
        ASSERT_EQ(checkVersion(*xup, row.version), 0) << row.golden;
        // Cleared after the version check, so the checks below see only what the operation logged.
        m_syslog.clear();
        const QString operation = QLatin1String(row.operation);
        int result = 0;
        const std::string console = nuvtest::captureStdout([&] {
            // Only Stage is given the source directory; Verify gets an empty one, and Deploy goes
            // through install().
            result = operation == QLatin1String("Deploy")
                         ? xup->install()
                         : runOperation(*xup, operation, 600000, operation == "Stage" ? q(source) : QString());
        });
        EXPECT_TRUE(console.empty()) << row.golden << ": " << console;
        // Stops here on a failure, because the version check is a recorded call too and lastCall()
        // could then return that one.
        ASSERT_EQ(result, XupRunResult::Success) << row.golden;
        const nuvtest::xup::Call call = lastCall();
        EXPECT_TRUE(nuvtest::matchesGolden(std::string(kGolden) + row.golden, call.get("input")));
        std::vector<std::string> arguments = row.arguments;
        arguments.push_back("-inputfileenc");
        // The file is named after the operation in lower case: Stage uses stageinputfile.txt in
        // the staging directory.
        arguments.push_back(staging + "/" + operation.toLower().toStdString() + "inputfile.txt");
        EXPECT_EQ(call.args(), arguments) << row.golden;
        EXPECT_EQ(call.get("stdin"), "open") << row.golden;
        // The text is logged before the block exists.
        EXPECT_TRUE(logged("XUP input file content is ")) << row.golden;
        EXPECT_EQ(logged("Additional information required by XUP to run in Ombrix High Security Mode is added"),
                  row.block)
            << row.golden;
        // An empty password would be found in any text, so only rows with a password can be
        // checked.
        if (*row.password != '\0') {
            EXPECT_FALSE(logged(row.password)) << row.golden;
            EXPECT_FALSE(fileLogged(row.password)) << row.golden;
        }
    }
}

TEST_F(XupAdapterTest, TheFileIsPlainAes128CbcUnderTheSessionKey)
{
    auto xup = adapter(false);
    ASSERT_EQ(checkVersion(*xup, "7.6"), 0);
    std::string console = nuvtest::captureStdout([&] { EXPECT_EQ(xup->install(), XupRunResult::Success); });
    EXPECT_TRUE(console.empty()) << console;
    const std::string file = staging + "/deployinputfile.txt";
    const std::string cipher = nuvtest::path("/cipher.bin");
    const std::string decrypted = nuvtest::path("/plain.bin");
    // The adapter writes the cipher text as hex digits, while openssl reads raw bytes.
    nuvtest::writeFile(cipher, hexToBytes(nuvtest::readFile(file)));
    QByteArray out;
    QByteArray err;
    int code = -1;
    // With -nopad openssl leaves the padding in place, so the test can compare the whole decrypted
    // layout. That layout is not the usual PKCS#7 one and openssl could refuse it.
    ASSERT_TRUE(CGlobal::runProcessWithExitCode(
        QString(), QStringLiteral("openssl"),
        {QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-128-cbc"), QStringLiteral("-nopad"),
         QStringLiteral("-K"), q(fixedKeyHex()), QStringLiteral("-iv"), QString(32, QLatin1Char('0')),
         QStringLiteral("-in"), q(cipher), QStringLiteral("-out"), q(decrypted)},
        out, err, code, 30000));
    ASSERT_EQ(code, 0) << err.toStdString();
    // A leading block of the pad value, the text, the pad.
    const std::string plain = "SILENT=YES\nSOURCEPATH=" + source;
    // The pad fills the text up to a multiple of 16. A text of 45 bytes gets 3: a leading block of
    // sixteen bytes of value 3, the text, and three more such bytes. For a text of 48 bytes the
    // outer remainder turns 16 into 0, so the leading block holds zeros and nothing follows the
    // text.
    const char pad = static_cast<char>((16 - plain.size() % 16) % 16);
    EXPECT_EQ(nuvtest::readFile(decrypted), std::string(16, pad) + plain + std::string(static_cast<size_t>(pad), pad));
    EXPECT_EQ(lastCall().get("input"), plain);
}

TEST_F(XupAdapterTest, TwoRunsNeverShareAKey)
{
    // The fixture's own random source gives the fixed key that the test above relies on. Linking
    // to the system's device makes the two keys differ.
    std::filesystem::remove(nuvtest::path("/dev/urandom"));
    std::filesystem::create_symlink("/dev/urandom", nuvtest::path("/dev/urandom"));
    std::vector<std::string> ciphers;
    for (int i = 0; i < 2; ++i) {
        auto xup = adapter();
        ASSERT_EQ(checkVersion(*xup, "8.2"), 0);
        ASSERT_EQ(xup->install(), XupRunResult::Success);
        // Read inside the loop, since the second run writes to the same path.
        ciphers.push_back(nuvtest::readFile(staging + "/deployinputfile.txt"));
    }
    EXPECT_NE(ciphers[0], ciphers[1]);
    const auto calls = nuvtest::xup::calls();
    // Each round records two calls, the version check and the installation, so the installations
    // are the last call and the third from the end. Equal input texts mean that the cipher texts
    // differ because of the key.
    EXPECT_EQ(calls[calls.size() - 1].get("input"), calls[calls.size() - 3].get("input")) << "the same text";
}

TEST_F(XupAdapterTest, NoRunWithoutAnInputFileOfLinesAndItsKey)
{
    // The input file holds one setting per line, so a line break inside a value would start a
    // setting of its own, as "/src" followed by DRYRUN=YES shows. The strings are std::string with
    // a given length where a NUL is inside, as a plain literal would end there: "/src\0x" counts
    // 6. The euro sign has no place in Latin-1.
    const struct
    {
        const char* name;
        std::string user;
        std::string password;
        std::string source; // empty: the fixture's
        bool randomSource;
        const char* error;
    } rows[] = {
        {"a line feed in the password", "admin", "pa\nss", "", true, "The value of OMBRIX_PASSWORD"},
        {"a carriage return in the user name", "ad\rmin", "pass", "", true, "The value of OMBRIX_USERNAME"},
        {"a NUL in the source path", "", "", std::string("/src\0x", 6), true, "The value of SOURCEPATH"},
        {"outside Latin-1", "admin", "pa\u20acss", "", true, "The value of OMBRIX_PASSWORD"},
        {"a line feed in the source path", "", "", "/src\nDRYRUN=YES", true, "The value of SOURCEPATH"},
        {"no random source", "admin", "pass", "", false, "Unable to open /dev/urandom to generate the key"},
    };
    for (const auto& row : rows) {
        controllerSide().adapter()->setCredentials(q(row.user), q(row.password));
        // The random source is not put back, so this row has to stay the last one.
        if (!row.randomSource) {
            std::filesystem::remove(nuvtest::path("/dev/urandom"));
        }
        m_syslog.clear();
        CZQXUPAdapter xup(q(staging), row.source.empty() ? q(source) : q(row.source), &facade(), false, true);
        ASSERT_EQ(checkVersion(xup, "8.2"), 0) << row.name;
        // Counted after the version check, which runs the update manager itself; from here on no
        // further call may appear.
        const size_t before = nuvtest::xup::calls().size();
        EXPECT_EQ(xup.install(), XupRunResult::Failed) << row.name;
        EXPECT_EQ(nuvtest::xup::calls().size(), before) << row.name << ": the update manager did not run";
        EXPECT_TRUE(logged(row.error)) << row.name << logText();
        // The message may name the setting but must not repeat the rejected value.
        EXPECT_FALSE(logged("pa\nss") || logged("ad\rmin") || logged("DRYRUN=YES")) << row.name;
    }
}
