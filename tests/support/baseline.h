#pragma once

#include <string>
#include <utility>
#include <vector>

// A baseline image made by sim/xup/mkbaseline.sh below the current root, and the host side
// that lets it pass the program's checks: its trust files and key settings in the data
// directory, the imported-key list, and the stand-in update manager's combined report.
namespace nuvtest {

class E2eHost;
class OmbrixSim;

class Baseline
{
public:
    struct Options
    {
        bool debranded = true;   // "xup810_b25.txt", else the older naming's "xup760_b12.txt"
        bool swpackages = false; // "zq/swpackages/" rather than "packages/"
        bool database = false;   // "db/BaselineDB.pdb", the first RPM a self-discovery package
        bool standIn = true;     // the stand-in update manager (sim/xup) as its program
        std::vector<std::string> rpms = {"alpha", "beta"};
        std::vector<std::string> vqexes = {"gamma"};
        std::string own;     // "VERSION-BUILD" of the program's own package; empty: none
        int fillerCount = 0; // further self-extracting packages of fillerMib MiB each
        int fillerMib = 0;
        bool iso = true;
        std::string gnupg; // a signing key's home to share; empty: the baseline's own
        // The program's configuration directories "zqnuv-1.0.1-<first>.linux.x86_64_conf",
        // each holding the file <second> as "nuv_cfg.dat".
        std::vector<std::pair<std::string, std::string>> nuvCfgs;
        // Paths of the tree ("packages/x64/tunldriver") made links to the second, an
        // absolute path outside the image (that takes what the path held when it is new).
        std::vector<std::pair<std::string, std::string>> links;
        // Paths of the tree made "fifo" or "zero" (a character device that reads as zeros,
        // which needs root: see canMakeDevices).
        std::vector<std::pair<std::string, std::string>> specials;
    };

    // Whether this process can make device files (a baseline's "zero").
    static bool canMakeDevices();

    // Builds it in <root>/baselines/<name>; throws when the builder fails.
    explicit Baseline(const std::string& name);
    Baseline(const std::string& name, const Options& options);

    const std::string& dir() const { return m_dir; }
    // The image's package tree ("tree/packages" or "tree/zq/swpackages").
    std::string packageRoot() const;
    std::string iso() const { return m_dir + "/baseline.iso"; }
    std::string combinedReport() const;
    // The address through which the image is served: the simulator's state file of that name.
    std::string address() const { return "http://127.0.0.1:8080/baselines/" + m_name + ".iso"; }

    // Makes the image again from the tree as it stands now (a case's change of the tree).
    void makeIso() const;
    // Puts the image into the simulator's state (a hard link where it can), where virtual
    // media finds it by address.
    void serve(const OmbrixSim& sim) const;
    // Trust files, key settings and an empty imported-key list on the host; the stand-in's
    // combined report of a stage.
    void trustOn(const E2eHost& host) const;

    // Runs a program (found on PATH) with the arguments, its output to
    // <root>/baselines/tools.log; throws failure with that output unless it exits with 0.
    static void run(std::vector<std::string> arguments, const std::string& failure);

private:
    std::string m_name;
    std::string m_dir;
    Options m_options;
};

} // namespace nuvtest
