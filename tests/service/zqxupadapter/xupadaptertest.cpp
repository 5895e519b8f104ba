#include "xupadaptertest.h"

#include "apptokenfile.h"
#include "chintent.h"
#include "jsontext.h"
#include "smbiosfile.h"

#include <filesystem>

namespace xupadaptertest {

namespace {
// Shared by SetUp and fixedKeyHex(); with two different seeds the expected key would no longer
// match the one in use.
const uint32_t kRandomSeed = 20261230;
}

void XupAdapterTest::SetUp()
{
    FacadeTest::SetUp();
    staging = nuvtest::path("/opt/nuv/staging");
    source = nuvtest::path("/opt/nuv/source");
    nuvtest::makeDirs(source);
    // Both variants are installed, as a test may ask for an adapter of either kind.
    nuvtest::xup::install(staging, true);
    nuvtest::xup::install(staging, false);
    // Fixed bytes in place of real random ones make the key of the input file predictable.
    nuvtest::writeFile(nuvtest::path("/dev/urandom"), nuvtest::pseudoRandomBytes(4096, kRandomSeed));
}

// The constructor takes offline before debranded, the reverse of this helper. Both are bool, so a
// swapped pair would compile without a word.
std::unique_ptr<CZQXUPAdapter> XupAdapterTest::adapter(bool debranded, bool offline)
{
    return std::make_unique<CZQXUPAdapter>(q(staging), q(source), &facade(), offline, debranded);
}

// Passes the given settings on; adapter() leaves that argument to the constructor's default. The
// two flags change places here as well.
std::unique_ptr<CZQXUPAdapter> XupAdapterTest::adapterWith(const CStagingSettings& settings, bool debranded,
                                                           bool offline)
{
    return std::make_unique<CZQXUPAdapter>(q(staging), q(source), &facade(), offline, debranded, settings);
}

// The banner stays stored after the call, so later version runs in the same test give this version
// again until it is replaced.
int XupAdapterTest::checkVersion(CZQXUPAdapter& xup, const std::string& version)
{
    nuvtest::xup::setState("version", "output", "Nuvarro Manager " + version + "\n");
    return xup.getXupVersion();
}

// Takes the steps of one run singly: -1 means the contents were refused, -2 that the input file
// could not be encrypted, and anything else is the run's own answer. The bypass comes first so
// that its argument leads the list and its text leads the file. The key filled in by the
// encryption is the one the run is given. "Stage" uses stageinputfile.txt in the staging
// directory.
int XupAdapterTest::runOperation(CZQXUPAdapter& xup, const QString& operation, int timeoutMs, const QString& rootValue)
{
    QStringList arguments;
    QString text;
    xup.addTpmBypass(arguments, text);
    QString contents;
    if (!xup.prepareInputFileContents(operation, contents)) {
        return -1;
    }
    const QString file = q(staging) + QLatin1Char('/') + operation.toLower() + QStringLiteral("inputfile.txt");
    QString key;
    if (xup.encryptInputFile(text + contents, file, key) != 0) {
        return -2;
    }
    xup.buildArgumentList(arguments, file, operation);
    return xup.runZQXUP(arguments, timeoutMs, key, rootValue);
}

// The values are handed over as they are, so a test can also pass in a line break.
void XupAdapterTest::setCredentials(const std::string& userName, const std::string& password)
{
    controllerSide().adapter()->setCredentials(q(userName), q(password));
}

void XupAdapterTest::setSecurityState(const std::string& state)
{
    control(R"({"cmd":"security-service","securityState":")" + state + "\"}");
}

void XupAdapterTest::writeSmbiosWithTpm()
{
    nuvtest::SmbiosFile table;
    table.addSystem(nuvtest::AppTokenFile::uuidBytes());
    // Uses the port of the running simulator, so a table written before a restart may name an old
    // one.
    table.addVnic("127.0.0.1", sim().port());
    table.addOemStatus(0x01);
    table.addEndOfTable().write();
}

void XupAdapterTest::setSetting(const char* member, bool value)
{
    ASSERT_EQ(store().setBool(facadetest::kSettings, QLatin1String(member), value), 0);
}

void XupAdapterTest::setStatus(const char* member, const std::string& value)
{
    ASSERT_EQ(store().setString(facadetest::kNUVData, QLatin1String(member), q(value)), 0);
}

// Written with an indentation of two blanks and a final line break, so a comparison with this text
// depends on the layout too.
std::string XupAdapterTest::inventoryPage()
{
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    return Json::writeString(writer, page(controllertest::kInventoryPage)) + "\n";
}

// Stores all four options as one new object, so each call states the full set and none can be
// changed alone.
void XupAdapterTest::setInstallationOptions(bool softwareOnly, bool firmwareOnly, bool rewrite, bool downgrade)
{
    HSharedPtr options(new CHIntent());
    options->setBool(QStringLiteral("SoftwareOnly"), softwareOnly);
    options->setBool(QStringLiteral("FirmwareOnly"), firmwareOnly);
    options->setBool(QStringLiteral("Rewrite"), rewrite);
    options->setBool(QStringLiteral("Downgrade"), downgrade);
    ASSERT_EQ(store().setChildObject(facadetest::kSettings, QStringLiteral("InstallationOptions"), options), 0);
}

// Lists the messages in the order they reached the controller. Other requests, and patches with no
// message or an empty id, are passed over, so clearing a message doesn't count as publishing one.
std::vector<std::pair<std::string, std::string>> XupAdapterTest::published()
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const Json::Value& entry : nuvtest::parseJson(sim().requestLog())) {
        if (entry["method"].asString() != "PATCH" || entry["path"].asString() != controllertest::kSettingsPage) {
            continue;
        }
        // The log holds the body as text inside its own JSON, hence the second parse.
        const Json::Value messages = nuvtest::parseJson(entry["body"].asString())["AdditionalMessageIDs"];
        if (!messages.isArray() || messages.empty() || messages[0]["MessageID"].asString().empty()) {
            continue;
        }
        std::string arguments;
        // Joined with commas, so ["a", "b"] becomes "a,b", and a message without arguments gives
        // an empty string.
        for (const Json::Value& argument : messages[0]["MessageArgs"]) {
            arguments += (arguments.empty() ? "" : ",") + argument.asString();
        }
        out.emplace_back(messages[0]["MessageID"].asString(), arguments);
    }
    return out;
}

std::string XupAdapterTest::fixedKeyHex()
{
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    // The first 16 bytes of the fixed source, on the condition that the generator starts alike for
    // 16 bytes and for 4096. Each byte gives two digits, the high half first: 0x3f becomes "3f".
    for (const unsigned char c : nuvtest::pseudoRandomBytes(16, kRandomSeed)) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 0xf];
    }
    return hex;
}

void XupAdapterTest::removeCombinedReports() const
{
    // Collected first and removed afterwards, as it is unspecified whether a directory iterator
    // notices changes made while it runs.
    std::vector<std::filesystem::path> reports;
    for (const auto& entry : std::filesystem::directory_iterator(staging)) {
        if (QString::fromStdString(entry.path().filename().string())
                .contains(QLatin1String("Combined_Report"), Qt::CaseInsensitive)) {
            reports.push_back(entry.path());
        }
    }
    for (const auto& report : reports) {
        std::filesystem::remove(report);
    }
}

std::vector<std::string> XupAdapterTest::fileNames(const HIntentList& components)
{
    std::vector<std::string> names;
    for (const HSharedPtr& component : components) {
        // Not looked at afterwards: a component without a file name still takes its place in the
        // list, so the count stays true.
        bool found = false;
        names.push_back(s(component->getString(QStringLiteral("filename"), found)));
    }
    return names;
}

nuvtest::xup::Call XupAdapterTest::lastCall()
{
    const auto calls = nuvtest::xup::calls();
    // With no call recorded this gives an empty one, so a test fails on its comparison and not on
    // back() of an empty vector.
    return calls.empty() ? nuvtest::xup::Call() : calls.back();
}

} // namespace xupadaptertest
