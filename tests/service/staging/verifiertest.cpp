#include "verifiertest.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace verifiertest {

namespace {

std::string capture(const std::string& command)
{
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) {
        throw std::runtime_error("cannot run " + command);
    }
    std::string out;
    std::array<char, 4096> buffer;
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0) {
        out.append(buffer.data(), n);
    }
    return out;
}

void run(const std::string& command)
{
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("fixture command failed: " + command);
    }
}

std::string lower(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string firstLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

std::string rpmMacros(const std::string& base)
{
    return "%_dbpath " + base + "/rpmdb\n%_topdir " + base + "/rpmbuild\n%_tmppath " + base + "/rpmtmp\n";
}

// The key material of the test program, in a directory of its own.
class MaterialHome
{
public:
    MaterialHome()
    {
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/nuvtest-keys.XXXXXX";
        if (::mkdtemp(templ.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed for " + templ);
        }
        m_dir = templ;
        nuvtest::makeDirs(m_dir + "/gnupg", 0700);
        nuvtest::makeDirs(m_dir + "/rpmtmp");
        nuvtest::writeFile(m_dir + "/.rpmmacros", rpmMacros(m_dir));
        m_env = "env HOME=" + shellWord(m_dir) + " GNUPGHOME=" + shellWord(m_dir + "/gnupg") + " ";
        m.maker = makeKey("maker");
        m.stranger = makeKey("stranger");
        m.unsignedRpm = buildPackage("nuvtestpkg", "A package of the verifier's tests.");
        m.makerRpm = sign(m.unsignedRpm, m.maker, "maker.rpm");
        m.strangerRpm = sign(m.unsignedRpm, m.stranger, "stranger.rpm");
        m.tamperedRpm = m_dir + "/tampered.rpm";
        fs::copy_file(m.makerRpm, m.tamperedRpm);
        flipByteNearEnd(m.tamperedRpm);
        m.posingRpm = buildPackage("nuvtestposing",
                                   "Signature   : RSA/SHA512, Thu 01 Jan 2026, Key ID 01234567" + m.maker.shortId);
    }
    ~MaterialHome()
    {
        std::system((m_env + "gpgconf --kill gpg-agent >/dev/null 2>&1").c_str());
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    Material m;

private:
    Key makeKey(const std::string& name)
    {
        const std::string uid = name + " <" + name + "@example.invalid>";
        run(m_env + "gpg --batch --pinentry-mode loopback --passphrase '' --quick-gen-key " + shellWord(uid) +
            " rsa2048 sign never >/dev/null 2>&1");
        // "pub:u:2048:1:<long id>:<creation>:..."
        std::istringstream colons(
            capture(m_env + "gpg --batch --with-colons --list-keys " + shellWord(uid) + " 2>/dev/null"));
        std::string line;
        while (std::getline(colons, line) && line.rfind("pub:", 0) != 0) {
        }
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string f; std::getline(parts, f, ':');) {
            fields.push_back(f);
        }
        if (fields.size() < 6) {
            throw std::runtime_error("no key made for " + uid);
        }
        Key key;
        key.shortId = lower(fields[4].substr(fields[4].size() - 8));
        char stamp[16];
        std::snprintf(stamp, sizeof stamp, "%08lx", std::stoul(fields[5]));
        key.package = "gpg-pubkey-" + key.shortId + "-" + stamp;
        key.publicFile = m_dir + "/" + name + ".pub";
        run(m_env + "gpg --batch --armor --export " + shellWord(uid) + " > " + shellWord(key.publicFile));
        m_ids[key.shortId] = fields[4];
        return key;
    }
    std::string buildPackage(const std::string& name, const std::string& description)
    {
        const std::string recipe = m_dir + "/" + name + ".rpmbuild";
        nuvtest::writeFile(recipe, "Name: " + name +
                                       "\nVersion: 1.0\nRelease: 1\nSummary: t\nLicense: none\nBuildArch: noarch\n"
                                       "%description\n" +
                                       description + "\n%files\n");
        run(m_env + "rpmbuild -bb --quiet " + shellWord(recipe) + " >/dev/null 2>&1");
        return m_dir + "/rpmbuild/RPMS/noarch/" + name + "-1.0-1.noarch.rpm";
    }
    std::string sign(const std::string& package, const Key& key, const std::string& name)
    {
        const std::string target = m_dir + "/" + name;
        fs::copy_file(package, target);
        run(m_env + "rpmsign --addsign --define " + shellWord("__gpg " + firstLine(capture("command -v gpg"))) +
            " --define " + shellWord("_gpg_name " + m_ids[key.shortId]) + " --define " +
            shellWord("_gpg_sign_cmd_extra_args --batch --pinentry-mode loopback --passphrase ''") + " " +
            shellWord(target) + " </dev/null >/dev/null 2>&1");
        return target;
    }
    static void flipByteNearEnd(const std::string& file)
    {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(-10, std::ios::end);
        const char c = static_cast<char>(f.get() ^ 0x01);
        f.seekp(-10, std::ios::end);
        f.put(c);
    }

    std::string m_dir;
    std::string m_env;
    std::map<std::string, std::string> m_ids;
};

} // namespace

const Material& material()
{
    static const MaterialHome home;
    return home.m;
}

void sh(const std::string& command)
{
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

std::string shellWord(const std::string& word)
{
    std::string out = "'";
    for (const char c : word) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

VerifierTest::VerifierTest()
    : m_home(nuvtest::root() + "/home"), m_homeEnv("HOME", m_home.c_str()),
      m_staging(nuvtest::root() + "/opt/nuv/tmp/stagingdirectory"), m_trust(nuvtest::root() + "/trust")
{
}

void VerifierTest::SetUp()
{
    LoggedTest::SetUp();
    material();
    nuvtest::writeFile(m_home + "/.rpmmacros", rpmMacros(nuvtest::root()));
    nuvtest::makeDirs(nuvtest::root() + "/rpmtmp");
    nuvtest::makeDirs(m_staging);
    nuvtest::makeDirs(m_trust);
    sh("rpm --initdb");
}

CSecurityUtilityLinux VerifierTest::verifier(const std::vector<const Key*>& known) const
{
    CStagingSettings settings;
    for (const Key* key : known) {
        settings.knownSigningKeyIds << QString::fromStdString(key->shortId).toUpper();
        settings.knownSigningKeyPackages << QString::fromStdString(key->package);
    }
    return CSecurityUtilityLinux(settings, QString::fromStdString(m_trust));
}

void VerifierTest::installKey(const Key& key) const
{
    sh("rpm --import " + shellWord(key.publicFile) + " 2>/dev/null");
}

void VerifierTest::trustKeyFile(const Key& key) const
{
    nuvtest::writeFile(m_trust + "/" + QString::fromStdString(key.shortId).toUpper().toStdString() + ".pub",
                       nuvtest::readFile(key.publicFile));
}

bool VerifierTest::keyInstalled(const Key& key) const
{
    return capture("rpm -q gpg-pubkey 2>/dev/null").find(key.package) != std::string::npos;
}

void VerifierTest::stage(const std::string& source, const std::string& name) const
{
    fs::copy_file(source, staged(name), fs::copy_options::overwrite_existing);
}

void VerifierTest::trustChecksums(const std::string& name, const std::vector<std::string>& files) const
{
    std::string command = "cd " + shellWord(m_staging) + " && sha512sum --";
    for (const std::string& file : files) {
        command += " " + shellWord(file);
    }
    sh(command + " > " + shellWord(m_trust + "/" + name));
}

void VerifierTest::writeImportedKeys(const std::string& content) const
{
    nuvtest::writeFile(nuvtest::path("/opt/nuv/.GPGimportkeys"), content);
}

std::string VerifierTest::importedKeys() const
{
    return nuvtest::exists(nuvtest::path("/opt/nuv/.GPGimportkeys"))
               ? nuvtest::readFile(nuvtest::path("/opt/nuv/.GPGimportkeys"))
               : std::string();
}

} // namespace verifiertest
