/*
 * Deploys single components from a staging directory and gathers what that leaves behind: esxcli
 * and installer calls, log text and audit records. A case describes its bundles with knownBundle
 * or knownCarrier, writes the package with download and calls deploy. The checks then go through
 * logged, cleanedUp, esxcli and installerCalls.
 */
#include "installtest.h"

#include "cauditsink.h"
#include "cglobal.h"
#include "clogger.h"

#include <QDir>

#include <cctype>
#include <filesystem>

namespace installtest {

const char kAppliedOutput[] = "Installation Result\n"
                              "   Message: Operation finished successfully.\n"
                              "   Components Installed: comp_2.0\n"
                              "   Reboot Required: false\n";
// Says that the host is unchanged and still asks for a reboot, so the two lines have to be read
// apart.
const char kRebootOutput[] = "Installation Result\n"
                             "   Message: Host is not changed.\n"
                             "   Reboot Required: true\n";
const char kDowngradeOutput[] = "[ComponentDowngradeError]\n"
                                "   Message: Downgrading component comp from 2.0 to 1.0 is not supported.\n";
const char kDependencyOutput[] = "[DependencyError]\n"
                                 " VIB comp requires a lower acceptance level; change the host acceptance level.\n";
const char kUnknownOutput[] = "[InstallationError]\n A temporary failure.\n";
// Has the same heading as kUnknownOutput; only the text below it tells the two apart.
const char kUntrustedOutput[] = "[InstallationError]\n Could not find a trusted signer: self signed certificate\n";

// Static because the sink comes from a factory that knows no fixture. It outlives each test, so
// SetUp empties it.
std::vector<AuditRecord> InstallTest::s_audit;

namespace {
// Accepts everything, but only write leaves a record, and that without its flag and its last two
// numbers.
class RecordingSink : public CAuditSink
{
public:
    bool isReady() const override { return true; }
    bool logResult(const QString&, int) override { return true; }
    bool write(const QString& message, int result, const QString& prefix, bool, int, int) override
    {
        InstallTest::s_audit.push_back({message.toStdString(), result, prefix.toStdString()});
        return true;
    }
};

// Numbers start at 1: two outputs become output.1 and output.2. A shorter list given later for the
// same file leaves the higher numbers of the first in place.
void seedOutputs(const std::string& file, const std::vector<std::string>& outputs)
{
    for (size_t i = 0; i < outputs.size(); ++i) {
        nuvtest::sim::setState("esxcli", "bundles/" + file + "/output." + std::to_string(i + 1), outputs[i]);
    }
}
} // namespace

void InstallTest::SetUp()
{
    s_audit.clear();
    // Set before the base class starts, and taken back in TearDown only after it has finished, so
    // the recording sink is on offer for the whole test.
    CLogger::setAuditSinkFactory([] { return new RecordingSink; });
    LoggedTest::SetUp();
    nuvtest::makeDirs(staging());
    setRelease("7.0.3");
}

void InstallTest::TearDown()
{
    // A global that a case may have switched off; without this the change would reach the next
    // test.
    gPreferOfflineBundle = true;
    LoggedTest::TearDown();
    CLogger::setAuditSinkFactory(nullptr);
}

std::string InstallTest::staging() const
{
    return nuvtest::root() + "/staging";
}

void InstallTest::setRelease(const std::string& version)
{
    nuvtest::sim::setState("rizere", "version", "RIzere ESXi " + version + " build-20036589\n");
}

// Name and version form one line, "comp 2.0" for comp and 2.0, while the outputs are stored one
// file each.
void InstallTest::knownBundle(const std::string& file, const std::string& component, const std::string& version,
                              const std::vector<std::string>& outputs)
{
    nuvtest::sim::setState("esxcli", "bundles/" + file + "/component", component + " " + version + "\n");
    seedOutputs(file, outputs);
}

// A bundle of the fixed version 1.0 with one more entry that names the installer it carries.
void InstallTest::knownCarrier(const std::string& file, const std::string& component, const std::string& installer,
                               const std::vector<std::string>& outputs)
{
    knownBundle(file, component, "1.0", outputs);
    nuvtest::sim::setState("esxcli", "bundles/" + file + "/carrier", installer);
}

void InstallTest::download(const std::string& name, const std::vector<nuvtest::ZipEntry>& entries)
{
    nuvtest::writeZip(staging() + "/" + name, entries);
}

int InstallTest::deploy(const std::string& name, const QStringList& parameters, qint64 size)
{
    return m_install.deployComponent(QString::fromStdString(staging()), QString::fromStdString(name), parameters, m_log,
                                     m_word, size);
}

// Both texts are compared without white space, so line breaks and indentation in the log do not
// matter: "Reboot Required: true" is also found when the log breaks after "Reboot". Word borders
// are lost as well, and an empty text is always found.
bool InstallTest::logged(const std::string& text) const
{
    const auto squeeze = [](const std::string& in) {
        std::string out;
        for (const char c : in) {
            // The cast is needed because isspace is undefined for negative values, which bytes of
            // UTF-8 text can have as plain char.
            if (!std::isspace(static_cast<unsigned char>(c))) {
                out += c;
            }
        }
        return out;
    };
    return squeeze(logText()).find(squeeze(text)) != std::string::npos;
}

bool InstallTest::cleanedUp() const
{
    // Hidden entries count as leftovers. The dot entries have to be left out, or no directory
    // would be empty.
    return QDir(QString::fromStdString(staging())).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden) &&
           !nuvtest::exists(nuvtest::path("/opt/Brevik_Component"));
}

// Matches by leading words and keeps the order of the calls; an empty start returns them all. The
// size check comes first, so std::equal cannot read past the end of a shorter call.
Calls InstallTest::esxcli(const Call& start)
{
    Calls matching;
    for (const Call& call : nuvtest::sim::calls("esxcli")) {
        if (call.size() >= start.size() && std::equal(start.begin(), start.end(), call.begin())) {
            matching.push_back(call);
        }
    }
    return matching;
}

Calls InstallTest::installerCalls()
{
    // The file is missing as long as no installer ran, and that counts as no calls.
    if (!nuvtest::exists(nuvtest::root() + "/sim/log/installer.calls")) {
        return {};
    }
    return nuvtest::sim::calls("installer");
}

} // namespace installtest
