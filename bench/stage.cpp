// Stage benchmark: "nuv -stage" of a baseline of --size-mib MiB (2048 unless said
// otherwise) of self-extracting packages made by sim/xup/mkbaseline.sh, served through the
// simulated controller's virtual media and mounted by the host with fuseiso, while the
// stand-in update manager answers at once. Beside it, in the same run, "cp -r" of the
// same package tree from a fuseiso mount of the same image, before and after each stage.
// Prints the rate at which the stage copied the packages out of the mounted image (from
// the first package copy to the last, by the log's time stamps) and cp's rate, with their
// ratio (aim: at least 0.95), the time the copy's closing sync took after its last file
// (the stage waits 10 s between the two, while the disk writes), the whole stage's wall time, and the wall time of a
// stage that finds nothing to install with the program's waits as they are and sped up 1000 times (NUV_TIME_SCALE),
// whose difference is the share spent in fixed waits. Usage: bench_stage [--size-mib N] [--runs N] [--keep]
#include "benchsupport.h"
#include "nuvtest.h"
#include "stagehost.h"
#include "xupstandin.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kFillerMib = 64;
constexpr double kMib = 1048576.0;

double since(Clock::time_point begin)
{
    return std::chrono::duration<double>(Clock::now() - begin).count();
}

uint64_t treeBytes(const std::string& dir)
{
    uint64_t bytes = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
        bytes += entry.is_regular_file() ? entry.file_size() : 0;
    }
    return bytes;
}

// Milliseconds since midnight of a log line "[LEVEL] :: Mon-dd-yyyy hh:mm:ss:mmm am :: ...".
double stampMs(const std::string& line)
{
    const size_t at = line.find(" :: ");
    int h = 0, m = 0, s = 0, ms = 0;
    char half[3] = "";
    if (at == std::string::npos ||
        std::sscanf(line.c_str() + at + 4, "%*[A-Za-z]-%*d-%*d %d:%d:%d:%d %2s", &h, &m, &s, &ms, half) != 5) {
        throw std::runtime_error("no time stamp in " + line);
    }
    h = h % 12 + (std::string(half) == "pm" ? 12 : 0);
    return ((h * 60.0 + m) * 60.0 + s) * 1000.0 + ms;
}

// The time from the first log line holding first to the first later one holding last.
double loggedSeconds(const std::string& log, const std::string& first, const std::string& last)
{
    std::istringstream lines(log);
    double begin = -1;
    for (std::string line; std::getline(lines, line);) {
        if (begin < 0 && line.find(first) != std::string::npos) {
            begin = stampMs(line);
        } else if (begin >= 0 && line.find(last) != std::string::npos) {
            return (stampMs(line) - begin) / 1000.0;
        }
    }
    throw std::runtime_error("the log lacks \"" + first + "\" or \"" + last + "\"");
}

// A fresh host root of its own for one stage host; removed at the end unless kept.
class Root
{
public:
    explicit Root(bool keep) : m_keep(keep), m_dir(benchsupport::workDirectory("nuv-bench-stage"))
    {
        if (m_dir.empty()) {
            throw std::runtime_error("cannot make a work directory");
        }
        ::setenv("NUV_ROOT", m_dir.c_str(), 1);
    }
    ~Root()
    {
        ::unsetenv("NUV_ROOT");
        std::error_code ec;
        if (!m_keep) {
            fs::remove_all(m_dir, ec);
        } else {
            std::cout << "kept " << m_dir << "\n";
        }
    }
    const std::string& dir() const { return m_dir; }

private:
    bool m_keep;
    std::string m_dir;
};

// "cp -r" of the image's package tree from a fuseiso mount of it; answers MiB/s.
double copyRate(const std::string& iso, const std::string& root)
{
    const std::string mount = root + "/cp-mount";
    const std::string target = root + "/cp-target";
    fs::create_directories(mount);
    fs::remove_all(target);
    nuvtest::Baseline::run({"fuseiso", iso, mount}, "cannot mount " + iso);
    const auto begin = Clock::now();
    double seconds = 0;
    try {
        nuvtest::Baseline::run({"cp", "-r", "--", mount + "/packages", target}, "cp -r failed");
        seconds = since(begin);
    } catch (...) {
        nuvtest::Baseline::run({"fusermount", "-u", mount}, "cannot unmount " + mount);
        throw;
    }
    nuvtest::Baseline::run({"fusermount", "-u", mount}, "cannot unmount " + mount);
    const uint64_t bytes = treeBytes(target);
    fs::remove_all(target);
    return bytes / kMib / seconds;
}

// The time from the first log line holding after to the next entry's line.
double loggedSecondsAfter(const std::string& log, const std::string& after)
{
    std::istringstream lines(log);
    double begin = -1;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" :: ") == std::string::npos) {
            continue; // an entry's continuation or the empty line after it
        }
        if (begin >= 0) {
            return (stampMs(line) - begin) / 1000.0;
        }
        if (line.find(after) != std::string::npos) {
            begin = stampMs(line);
        }
    }
    throw std::runtime_error("the log lacks \"" + after + "\" or an entry after it");
}

struct StageFigures
{
    double stageSeconds = 0;
    double copySeconds = 0;
    double syncSeconds = 0; // the copy's closing sync, after its last file
    uint64_t copiedBytes = 0;
};

// One stage of the large baseline, then cp of the same tree before and after it.
void benchCopies(const benchsupport::Options& options)
{
    const Root root(options.keep);
    stagehost::StageHost host;
    nuvtest::Baseline::Options baseline;
    baseline.fillerCount = static_cast<int>(std::max<uint64_t>(1, options.mib / kFillerMib));
    baseline.fillerMib = static_cast<int>(kFillerMib);
    std::cout << "Making a baseline of " << baseline.fillerCount * kFillerMib << " MiB with mkbaseline.sh...\n";
    const nuvtest::Baseline& made = host.useBaseline("large", baseline);
    fs::remove_all(made.dir() + "/tree"); // the image holds it; the disk need not hold it twice

    std::vector<double> stageRates;
    std::vector<double> cpRates{copyRate(made.iso(), root.dir())};
    std::vector<StageFigures> stages;
    for (int i = 0; i < options.runs; ++i) {
        const auto begin = Clock::now();
        const nuvtest::E2eHost::Run run = host.stage();
        StageFigures figures;
        figures.stageSeconds = since(begin);
        if (run.exitCode != 0) {
            throw std::runtime_error("the stage failed:\n" + run.console);
        }
        figures.copySeconds = loggedSeconds(run.log, "/packages to ", "StageComponent");
        figures.syncSeconds = loggedSecondsAfter(run.log, "file from swpackages to staging directory");
        for (const fs::directory_entry& entry : fs::directory_iterator(host.stagingPath())) {
            const std::string name = entry.path().filename().string();
            if (entry.is_regular_file() && (name.size() > 6 && (name.rfind(".vqexe") == name.size() - 6 ||
                                                                name.rfind(".rpm") == name.size() - 4))) {
                figures.copiedBytes += entry.file_size();
            }
        }
        stages.push_back(figures);
        stageRates.push_back(figures.copiedBytes / kMib / figures.copySeconds);
        for (const fs::directory_entry& entry : fs::directory_iterator(host.stagingPath())) {
            fs::remove_all(entry.path());
        }
        host.patchSettings(R"({"RequestStatus":"Pending"})");
        cpRates.push_back(copyRate(made.iso(), root.dir()));
    }
    const double bestCp = *std::max_element(cpRates.begin(), cpRates.end());
    for (size_t i = 0; i < stages.size(); ++i) {
        std::printf("stage %zu: %.1f s in all; %.0f MiB of packages copied in %.2f s: %.1f MiB/s; then synced in "
                    "%.2f s\n",
                    i + 1, stages[i].stageSeconds, stages[i].copiedBytes / kMib, stages[i].copySeconds, stageRates[i],
                    stages[i].syncSeconds);
    }
    for (size_t i = 0; i < cpRates.size(); ++i) {
        std::printf("cp -r %zu: %.1f MiB/s\n", i + 1, cpRates[i]);
    }
    const double medianStage = [&] {
        std::vector<double> sorted = stageRates;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }();
    std::printf("copy rate: stage %.1f MiB/s (median), cp -r %.1f MiB/s (best): ratio %.2f (aim >= 0.95)\n",
                medianStage, bestCp, medianStage / bestCp);
}

// A stage that finds nothing to install, at the time scale (0: the program's own time).
double nothingToInstall(bool keep, int timeScale, std::string& outcome)
{
    const Root root(keep);
    stagehost::StageHost host;
    host.useBaseline("small");
    nuvtest::xup::setState("stage", "combined",
                           "<?xml version=\"1.0\"?>\n<combinedreport><updatetobeappliedreport><system></system>"
                           "</updatetobeappliedreport></combinedreport>\n");
    host.setEnvironment("NUV_TIME_SCALE", std::to_string(timeScale));
    const auto begin = Clock::now();
    const nuvtest::E2eHost::Run run = host.stage();
    const double seconds = since(begin);
    outcome = host.page(stagehost::kSettingsPage)["RequestStatus"].asString();
    if (run.exitCode != 0 || outcome != "Activated") {
        throw std::runtime_error("the stage did not end \"Activated\":\n" + run.console);
    }
    return seconds;
}

void benchWaits(const benchsupport::Options& options)
{
    std::vector<double> real;
    std::vector<double> fast;
    std::string outcome;
    for (int i = 0; i < options.runs; ++i) {
        real.push_back(nothingToInstall(options.keep, 1, outcome));
        fast.push_back(nothingToInstall(options.keep, 1000, outcome));
    }
    std::sort(real.begin(), real.end());
    std::sort(fast.begin(), fast.end());
    const double r = real[real.size() / 2];
    const double f = fast[fast.size() / 2];
    std::printf("nothing to install (\"%s\"): %.1f s with the program's waits, %.1f s with them sped up 1000x: "
                "%.0f%% of the wall time in fixed waits\n",
                outcome.c_str(), r, f, 100.0 * (r - f) / r);
}

} // namespace

int main(int argc, char** argv)
{
    benchsupport::Options options(2048);
    if (!options.parse(argc, argv)) {
        std::cerr << "usage: bench_stage [--size-mib N] [--runs N] [--keep]\n";
        return 2;
    }
    if (!stagehost::StageHost::canMount()) {
        std::cerr << "bench_stage: the host's mounts need /dev/fuse, which this machine lacks\n";
        return 1;
    }
    try {
        benchCopies(options);
        benchWaits(options);
    } catch (const std::exception& e) {
        std::cerr << "bench_stage: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
