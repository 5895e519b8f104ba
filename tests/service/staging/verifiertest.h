#pragma once

#include "csecurityutilitylinux.h"
#include "loggedtest.h"

#include <string>
#include <vector>

// Fixtures of the package verifier, all made with Debian's own tools at test time.
namespace verifiertest {

// One signing key of the test program's gpg home.
struct Key
{
    std::string shortId;    // 8 lower-case hex digits, as rpm names the key
    std::string package;    // "gpg-pubkey-<short id>-<stamp>", its rpm key package
    std::string publicFile; // the armoured public key
};

// Made once per test program in a directory of its own (removed, with its gpg agent,
// when the program ends): two keys, the maker's and a stranger's, and one noarch
// package as built, signed by each, with one byte of the maker's copy flipped, and
// unsigned with a description that poses as a maker's signature line.
struct Material
{
    Key maker;
    Key stranger;
    std::string unsignedRpm;
    std::string makerRpm;
    std::string strangerRpm;
    std::string tamperedRpm;
    std::string posingRpm;
};
const Material& material();

// Runs a command line through /bin/sh; the test fails when it does not exit with 0.
void sh(const std::string& command);
// A word that the shell takes literally.
std::string shellWord(const std::string& word);

// Every case: its own rpm database (rpm reads it through the macros file of HOME),
// staging directory and trust directory below the case's root, the global logger
// started, and a verifier that knows the maker's key.
class VerifierTest : public nuvtest::LoggedTest
{
protected:
    VerifierTest();
    void SetUp() override;

    // The verifier with the given known keys (by default the maker's).
    CSecurityUtilityLinux verifier(const std::vector<const Key*>& known) const;
    CSecurityUtilityLinux verifier() const { return verifier({&material().maker}); }

    void installKey(const Key& key) const;
    // The key's public file in the trust directory, as "<ID in capitals>.pub".
    void trustKeyFile(const Key& key) const;
    bool keyInstalled(const Key& key) const;
    // A file of the staging directory.
    std::string staged(const std::string& name) const { return m_staging + "/" + name; }
    void stage(const std::string& source, const std::string& name) const;
    // The checksum list of the staging directory's files under the given names, made
    // with sha512sum, put into the trust directory as name.
    void trustChecksums(const std::string& name, const std::vector<std::string>& files) const;
    // The imported-key list file with that content (without one, the file is absent).
    void writeImportedKeys(const std::string& content) const;
    std::string importedKeys() const;

    QString stagingDirectory() const { return QString::fromStdString(m_staging); }

    std::string m_home;
    nuvtest::ScopedEnv m_homeEnv;
    std::string m_staging;
    std::string m_trust;
};

} // namespace verifiertest
