// Package verifier benchmark: the verifier's checks against what an administrator would
// run by hand on the same files in the same run, each timed as a whole and the best of
// --runs taken, with warm caches:
//   - self-extracting packages (--files N of 1 MiB): verifyComponents against
//     "sha512sum -c" of the trusted list and "openssl dgst -sha512" of the files;
//   - the update manager (--size-mib N in a few files): verifyXupFiles against the same;
//   - signed RPM packages (--rpms N): verifyComponents against one "rpm --checksig" of all.
// Keys and packages are made with gpg, rpmbuild and rpmsign in a scratch directory.
// Usage: bench_verifier [--size-mib N] [--files N] [--rpms N] [--runs N] [--keep]
#include "benchsupport.h"
#include "csecurityutilitylinux.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string word(const std::string& text)
{
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

void run(const std::string& command)
{
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("failed: " + command);
    }
}

std::string capture(const std::string& command)
{
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t n = 0;
    while (pipe != nullptr && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    if (pipe == nullptr || ::pclose(pipe) != 0) {
        throw std::runtime_error("failed: " + command);
    }
    return out;
}

struct Time
{
    double wall = 1e300;
    double cpu = 1e300; // user and system time of the driver and its children
};

double cpuSeconds()
{
    double total = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        ::getrusage(who, &usage);
        total +=
            usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

// The best times of each check over runs; each must answer 0. The checks take turns
// within a run, so that a change of the machine's load falls on all of them.
std::vector<Time> best(int runs, const std::vector<std::function<int()>>& checks)
{
    std::vector<Time> fastest(checks.size());
    for (int i = 0; i < runs; ++i) {
        for (size_t c = 0; c < checks.size(); ++c) {
            const auto start = std::chrono::steady_clock::now();
            const double cpu = cpuSeconds();
            if (checks[c]() != 0) {
                throw std::runtime_error("a check failed");
            }
            fastest[c].cpu = std::min(fastest[c].cpu, cpuSeconds() - cpu);
            fastest[c].wall = std::min(fastest[c].wall,
                                       std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    }
    return fastest;
}

std::function<int()> shell(const std::string& command)
{
    return [command] { return std::system((command + " >/dev/null 2>&1").c_str()); };
}

void report(const char* what, const Time& ours, const char* otherName, const Time& other)
{
    std::printf("  %-18s %7.3f s (cpu %7.3f s)   %-20s %7.3f s (cpu %7.3f s)   ratio %.2f (cpu %.2f)\n", what,
                ours.wall, ours.cpu, otherName, other.wall, other.cpu, ours.wall / other.wall, ours.cpu / other.cpu);
}

struct Scratch
{
    std::string dir;
    std::string env; // the commands' HOME and GNUPGHOME
    std::string staging;
    std::string trust;
    std::string keyId; // long id
};

void makeKeyAndPackage(Scratch& s)
{
    fs::create_directories(s.dir + "/gnupg");
    fs::permissions(s.dir + "/gnupg", fs::perms::owner_all);
    fs::create_directories(s.dir + "/rpmtmp");
    benchsupport::writeText(s.dir + "/.rpmmacros", "%_dbpath " + s.dir + "/rpmdb\n%_topdir " + s.dir +
                                                       "/rpmbuild\n%_tmppath " + s.dir + "/rpmtmp\n");
    run(s.env + "rpm --initdb");
    run(s.env + "gpg --batch --pinentry-mode loopback --passphrase '' --quick-gen-key 'Bench <b@example.invalid>' "
                "rsa2048 sign never >/dev/null 2>&1");
    const std::string colons = capture(s.env + "gpg --batch --with-colons --list-keys 'Bench' 2>/dev/null");
    const size_t pub = colons.find("pub:");
    size_t field = pub;
    for (int i = 0; i < 4; ++i) {
        field = colons.find(':', field) + 1;
    }
    s.keyId = colons.substr(field, 16);
    run(s.env + "gpg --batch --armor --export 'Bench' > " + word(s.dir + "/bench.pub"));
    run(s.env + "rpm --import " + word(s.dir + "/bench.pub"));
    benchsupport::writeText(s.dir + "/p.rpmbuild",
                            "Name: benchpkg\nVersion: 1.0\nRelease: 1\nSummary: b\nLicense: none\n"
                            "BuildArch: noarch\n%description\nb\n%files\n");
    run(s.env + "rpmbuild -bb --quiet " + word(s.dir + "/p.rpmbuild") + " >/dev/null 2>&1");
    run(s.env + "rpmsign --addsign --define \"__gpg $(command -v gpg)\" --define " + word("_gpg_name " + s.keyId) +
        " --define \"_gpg_sign_cmd_extra_args --batch --pinentry-mode loopback --passphrase ''\" " +
        word(s.dir + "/rpmbuild/RPMS/noarch/benchpkg-1.0-1.noarch.rpm") + " </dev/null >/dev/null 2>&1");
}

void freshStaging(const Scratch& s)
{
    fs::remove_all(s.staging);
    fs::create_directories(s.staging);
}

} // namespace

int main(int argc, char** argv)
{
    benchsupport::Options options(500);
    uint64_t files = 2000;
    uint64_t rpms = 200;
    options.runs = 3;
    options.sizes = {{"--files", &files}, {"--rpms", &rpms}};
    if (!options.parse(argc, argv)) {
        std::fprintf(stderr, "usage: %s [--size-mib N] [--files N] [--rpms N] [--runs N] [--keep]\n", argv[0]);
        return 2;
    }
    Scratch s;
    s.dir = benchsupport::workDirectory("nuvbench-verifier");
    if (s.dir.empty()) {
        std::fprintf(stderr, "no scratch directory\n");
        return 1;
    }
    s.env = "env HOME=" + word(s.dir) + " GNUPGHOME=" + word(s.dir + "/gnupg") + " ";
    s.staging = s.dir + "/staging";
    s.trust = s.dir + "/trust";
    int status = 0;
    try {
        // The verifier's tools find the scratch rpm database through HOME, and its fixed
        // paths lie below the scratch directory.
        ::setenv("HOME", s.dir.c_str(), 1);
        ::setenv("NUV_ROOT", s.dir.c_str(), 1);
        fs::create_directories(s.trust);
        fs::create_directories(s.dir + "/opt/nuv");
        makeKeyAndPackage(s);
        // "gpg-pubkey-<short id>-<stamp>", in lower case as rpm names it.
        const std::string package = capture("rpm -q gpg-pubkey").substr(0, 28);
        const std::string shortId = package.substr(11, 8);
        CStagingSettings settings;
        settings.knownSigningKeyIds << QString::fromStdString(shortId);
        settings.knownSigningKeyPackages << QString::fromStdString(package);
        benchsupport::writeText(s.dir + "/opt/nuv/.GPGimportkeys", "");
        CSecurityUtilityLinux verifier(settings, QString::fromStdString(s.trust));
        const QString staging = QString::fromStdString(s.staging);
        const std::string in = "cd " + word(s.staging) + " && ";

        std::printf("self-extracting packages: %llu x 1 MiB\n", static_cast<unsigned long long>(files));
        freshStaging(s);
        benchsupport::makeFile(s.staging + "/p0.vqexe", 1);
        for (uint64_t i = 1; i < files; ++i) {
            fs::copy_file(s.staging + "/p0.vqexe", s.staging + "/p" + std::to_string(i) + ".vqexe");
        }
        run(in + "sha512sum -- *.vqexe > " + word(s.trust + "/wpkUnsignedComponents.sha512"));
        run(in + "cp " + word(s.trust + "/wpkUnsignedComponents.sha512") + " list.sha512");
        run(in + "cat *.vqexe > /dev/null");
        std::vector<Time> t =
            best(options.runs, {[&] { return verifier.verifyComponents(staging); },
                                shell(in + "sha512sum -c list.sha512"), shell(in + "openssl dgst -sha512 *.vqexe")});
        report("verifyComponents", t[0], "sha512sum -c", t[1]);
        report("", t[0], "openssl dgst -sha512", t[2]);

        std::printf("update manager: %llu MiB\n", static_cast<unsigned long long>(options.mib));
        freshStaging(s);
        fs::create_directories(s.staging + "/x64");
        benchsupport::writeText(s.staging + "/xup9.2.1_b17.txt", "build\n");
        benchsupport::writeText(s.staging + "/gatherlogs.sh", "#!/bin/sh\n", 0755);
        benchsupport::makeFile(s.staging + "/x64/xup_bin_x64", options.mib - options.mib / 5);
        benchsupport::makeFile(s.staging + "/x64/libzqoncfg64.so", options.mib / 5);
        const std::string tree = "gatherlogs.sh x64/xup_bin_x64 x64/libzqoncfg64.so";
        run(in + "sha512sum -- " + tree + " > " + word(s.trust + "/xup9.2.1.sha512"));
        run(in + "cp " + word(s.trust + "/xup9.2.1.sha512") + " list.sha512");
        run(in + "cat " + tree + " > /dev/null");
        t = best(options.runs, {[&] { return verifier.verifyXupFiles(staging); },
                                shell(in + "sha512sum -c list.sha512"), shell(in + "openssl dgst -sha512 " + tree)});
        report("verifyXupFiles", t[0], "sha512sum -c", t[1]);
        report("", t[0], "openssl dgst -sha512", t[2]);

        std::printf("signed RPM packages: %llu\n", static_cast<unsigned long long>(rpms));
        freshStaging(s);
        for (uint64_t i = 0; i < rpms; ++i) {
            fs::copy_file(s.dir + "/rpmbuild/RPMS/noarch/benchpkg-1.0-1.noarch.rpm",
                          s.staging + "/p" + std::to_string(i) + ".rpm");
        }
        t = best(options.runs,
                 {[&] { return verifier.verifyComponents(staging); }, shell(in + "rpm --checksig -- *.rpm")});
        report("verifyComponents", t[0], "rpm --checksig", t[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        status = 1;
    }
    std::system((s.env + "gpgconf --kill gpg-agent >/dev/null 2>&1").c_str());
    if (!options.keep) {
        fs::remove_all(s.dir);
    } else {
        std::printf("kept %s\n", s.dir.c_str());
    }
    return status;
}
