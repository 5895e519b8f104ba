/*
 * Turns a set of options into one command line for mkbaseline.sh, runs it, and hands the resulting
 * directory to the simulator and the host. The constructor does the building and throws on
 * failure, so the other methods can count on a builder that succeeded. run() starts the outside
 * tools and turns their failure into an exception that carries the log. After a change of the
 * tree, makeIso() has to come before serve(), which passes on the image as it stands.
 */
#include "baseline.h"

#include "e2ehost.h"
#include "nuvtest.h"
#include "ombrixsim.h"
#include "xupstandin.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace nuvtest {

Baseline::Baseline(const std::string& name) : Baseline(name, Options()) {}

// The default options give "--naming debranded --layout packages --xup <program> --rpm alpha --rpm
// beta --vqexe gamma <dir>". The options are kept because packageRoot() needs the layout later.
Baseline::Baseline(const std::string& name, const Options& options)
    : m_name(name), m_dir(root() + "/baselines/" + name), m_options(options)
{
    std::vector<std::string> arguments = {sourceDir() + "/sim/xup/mkbaseline.sh"};
    const auto add = [&arguments](std::initializer_list<std::string> words) {
        arguments.insert(arguments.end(), words.begin(), words.end());
    };
    add({"--naming", options.debranded ? "debranded" : "older", "--layout",
         options.swpackages ? "swpackages" : "packages"});
    if (options.standIn) {
        add({"--xup", xup::program()});
    }
    for (const std::string& rpm : options.rpms) {
        add({"--rpm", rpm});
    }
    for (const std::string& vqexe : options.vqexes) {
        add({"--vqexe", vqexe});
    }
    if (!options.own.empty()) {
        add({"--own", options.own});
    }
    if (options.database) {
        add({"--database"});
    }
    // A count of 3 with 50 MiB becomes "--filler 3 50"; a size without a count is ignored.
    if (options.fillerCount > 0) {
        add({"--filler", std::to_string(options.fillerCount), std::to_string(options.fillerMib)});
    }
    for (const auto& configuration : options.nuvCfgs) {
        add({"--nuv-cfg", configuration.first, configuration.second});
    }
    for (const auto& link : options.links) {
        add({"--link", link.first, link.second});
    }
    for (const auto& special : options.specials) {
        add({"--special", special.first, special.second});
    }
    if (!options.gnupg.empty()) {
        add({"--gnupg", options.gnupg});
    }
    if (!options.iso) {
        add({"--no-iso"});
    }
    arguments.push_back(m_dir);

    run(arguments, "mkbaseline.sh failed for " + m_dir);
}

// Finds out by trying: device 1, 5 is the zero device on Linux. The probe is removed afterwards,
// since a leftover would make the next mknod fail and the answer wrongly false.
bool Baseline::canMakeDevices()
{
    const std::string probe = root() + "/baselines/.device-probe";
    makeDirs(root() + "/baselines");
    const bool made = ::mknod(probe.c_str(), S_IFCHR | 0600, ::makedev(1, 5)) == 0;
    (void)::unlink(probe.c_str());
    return made;
}

void Baseline::makeIso() const
{
    run({"xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-o", iso(), m_dir + "/tree"},
        "xorriso failed for " + m_dir);
}

void Baseline::run(std::vector<std::string> arguments, const std::string& failure)
{
    // What the caller printed so far must not be printed again by the child.
    std::fflush(stdout);
    std::cout.flush();
    // The tools' own chatter (xorriso's banner) goes to a file, read back on failure.
    const std::string log = root() + "/baselines/tools.log";
    makeDirs(root() + "/baselines");
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Opened for append, so the log gathers the output of successive runs and a failure's
        // message may begin with that of earlier tools. If it cannot be opened, the tool writes to
        // the caller's own output.
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        // execvp takes writable pointers ended by a null; these point into this call's own copy of
        // the arguments.
        std::vector<char*> argv;
        for (std::string& word : arguments) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    // The order counts: no wait without a child, and no look at the status without a successful
    // wait. A program that cannot be executed exits with 127 and so fails here too.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(failure + ":\n" + readFile(log));
    }
}

std::string Baseline::packageRoot() const
{
    return m_dir + (m_options.swpackages ? "/tree/zq/swpackages" : "/tree/packages");
}

std::string Baseline::combinedReport() const
{
    return readFile(m_dir + "/combined.xml");
}

void Baseline::serve(const OmbrixSim& sim) const
{
    // A link where it can be: a large image need not take its room twice.
    const std::string served = sim.stateDir() + "/" + m_name + ".iso";
    // Both the link and the copy below fail on an existing file, so an image served earlier under
    // this name goes first. Removing a missing file is no error.
    fs::remove(served);
    // With an error code, a link that fails, for instance across file systems, leads to the copy
    // instead of an exception.
    std::error_code linked;
    fs::create_hard_link(iso(), served, linked);
    if (linked) {
        fs::copy_file(iso(), served);
    }
}

void Baseline::trustOn(const E2eHost& host) const
{
    for (const auto& entry : fs::directory_iterator(m_dir + "/trust")) {
        host.writeData("trust/" + entry.path().filename().string(), readFile(entry.path().string()));
    }
    host.writeData("staging.json", readFile(m_dir + "/staging.json"));
    // The signer check takes only keys the list records; it fills an existing empty list.
    writeFile(path("/opt/nuv/.GPGimportkeys"), "");
    xup::setState("stage", "combined", combinedReport());
}

} // namespace nuvtest
