#pragma once

#include "cinstall.h"
#include "componentarchive.h"
#include "loggedtest.h"
#include "simhost.h"

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace installtest {

using Call = std::vector<std::string>;
using Calls = std::vector<Call>;

// esxcli console texts as the parser knows them, by the kind they give.
extern const char kAppliedOutput[];    // 0
extern const char kRebootOutput[];     // 1, "Host is not changed" with a reboot
extern const char kDowngradeOutput[];  // 3
extern const char kDependencyOutput[]; // 6
extern const char kUnknownOutput[];    // 7
extern const char kUntrustedOutput[];  // 100

// What the health-log feeder was handed.
struct AuditRecord
{
    std::string message;
    int result;
    std::string detail;
};

// A host for the component installer: the stand-ins of sim/bin on PATH (ESXi 7.0.3
// unless a case says otherwise), a staging directory for downloads, and a health-log
// feeder that records what it is handed.
class InstallTest : public nuvtest::LoggedTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    std::string staging() const;
    void setRelease(const std::string& version);
    // A bundle the host knows by its file name, holding the component with the version;
    // output (when given) is what each apply prints, outputs[n] the (n+1)-th.
    void knownBundle(const std::string& file, const std::string& component, const std::string& version,
                     const std::vector<std::string>& outputs = {});
    // A firmware carrier the host knows: applying it lays the installer script down.
    void knownCarrier(const std::string& file, const std::string& component, const std::string& installer,
                      const std::vector<std::string>& outputs = {});
    // The downloaded archive in the staging directory.
    void download(const std::string& name, const std::vector<nuvtest::ZipEntry>& entries);
    // deployComponent for the download; log and word land in m_log and m_word.
    int deploy(const std::string& name, const QStringList& parameters = {}, qint64 size = 1024);

    // Whether the log holds the text; white space is ignored on both sides, since long
    // entries are cut into pieces (and trimmed) at 100 characters.
    bool logged(const std::string& text) const;

    // Nothing left in the staging directory, and no carrier directory.
    bool cleanedUp() const;
    // The esxcli calls that start with the words.
    static Calls esxcli(const Call& start);
    static Calls installerCalls();

    CInstall m_install;
    QString m_log = QStringLiteral("untouched");
    QString m_word = QStringLiteral("untouched");

public:
    static std::vector<AuditRecord> s_audit;

private:
    nuvtest::sim::ScopedSimPath m_simPath;
};

} // namespace installtest
