// Component installer benchmark: a bundle of --size-mib N MiB (default 256) nested three
// archives deep, installed with CInstall::deployComponent against the esxcli and rizere
// stand-ins of sim/bin, side by side with what an administrator would do by hand in the
// same run: "unzip -q" of the three levels, one into the next. Each is timed as a whole
// (best of --runs, caches warm) and the staging directory's peak size is sampled while
// it runs.
// Usage: bench_install [--size-mib N] [--runs N] [--keep]
#include "benchsupport.h"
#include "cinstall.h"

#include <zip.h>
#include <zlib.h>

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Compares an installer call with a chain of unzip commands on the same triple-nested archive, in
// time and in peak disk use. main prepares a scratch root, wraps the bundle in b.zip, a.zip and
// top.zip and deletes the inner levels, then gives both contenders an identical fresh staging
// directory in each round. measure runs a step beside a sampling thread and folds the outcome into
// the shortest time and the largest peak so far. The environment has to be set before the
// installer object is created, and copying the archive stays outside the timed stretch.
const char kBundle[] = "comp_2.0-1.zip";

// Inside single quotes the shell takes everything literally except the quote itself, so each one
// closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string word(const std::string& text)
{
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// An archive holding the one file, deflated at the fastest level (the bytes are random
// and do not shrink, as a compressed bundle inside an archive does not).
void zipOne(const std::string& archive, const std::string& file, const std::string& name)
{
    zipFile zip = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
    zip_fileinfo info{};
    // The final 1 requests the zip64 format, without which an entry of 4 GiB or more could not be
    // stored.
    if (zip == nullptr || zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                                Z_BEST_SPEED, 1) != ZIP_OK) {
        throw std::runtime_error("cannot write " + archive);
    }
    std::ifstream in(file, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    // The last, partial read reports failure but still delivers bytes, hence the check of gcount.
    // For 2.5 MiB there are two full reads, one failed read with 524288 bytes, and then one with 0
    // that ends the loop.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        if (zipWriteInFileInZip(zip, buffer.data(), static_cast<unsigned>(in.gcount())) != ZIP_OK) {
            throw std::runtime_error("cannot write " + archive);
        }
    }
    // zipClose writes the central directory, so an archive is readable only once this has
    // succeeded.
    if (zipCloseFileInZip(zip) != ZIP_OK || zipClose(zip, nullptr) != ZIP_OK) {
        throw std::runtime_error("cannot write " + archive);
    }
}

uint64_t treeBytes(const std::string& dir)
{
    uint64_t total = 0;
    std::error_code ec;
    // The step being measured creates and deletes files during the walk. The error_code forms
    // avoid exceptions in the sampler thread; a walk that hits an error returns the sum so far.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sizeError;
        if (it->is_regular_file(sizeError)) {
            const uint64_t size = it->file_size(sizeError);
            // On an error file_size returns the largest possible value, which would wrap the
            // total, so a file that has just vanished adds 0.
            total += sizeError ? 0 : size;
        }
    }
    return total;
}

struct Measure
{
    // Larger than any real time, so the first run always replaces it.
    double wall = 1e300;
    uint64_t peakBytes = 0;
};

// Runs the step with a sampler walking the directory every few milliseconds.
void measure(Measure& best, const std::string& dir, const std::function<void()>& step)
{
    // Both variables are shared with the sampler thread, which holds references to them and
    // therefore has to be joined before this function returns.
    std::atomic<bool> done{false};
    std::atomic<uint64_t> peak{0};
    std::thread sampler([&] {
        while (!done) {
            const uint64_t now = treeBytes(dir);
            // Only this thread writes peak, so comparing and storing need not be one atomic
            // operation.
            if (now > peak) {
                peak = now;
            }
            // The pause keeps the sampler's load on the disk low; the reported peak is the largest
            // sample taken, not an exact maximum.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    step();
    // Read before the sampler is told to stop, so its last walk and pause do not count.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    done = true;
    sampler.join();
    best.wall = std::min(best.wall, wall);
    best.peakBytes = std::max(best.peakBytes, peak.load());
}

void run(const std::string& command)
{
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("failed: " + command);
    }
}

void writeFile(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

} // namespace

int main(int argc, char** argv)
{
    benchsupport::Options options(256);
    // Set before parse, so that --runs can still override it.
    options.runs = 3;
    if (!options.parse(argc, argv)) {
        std::fprintf(stderr, "usage: %s [--size-mib N] [--runs N] [--keep]\n", argv[0]);
        return 2;
    }
    const std::string dir = benchsupport::workDirectory("nuvbench-install");
    if (dir.empty()) {
        std::fprintf(stderr, "no scratch directory\n");
        return 1;
    }
    int status = 0;
    try {
        // The installer's fixed paths and the stand-ins' state lie below the scratch root.
        ::setenv("NUV_ROOT", dir.c_str(), 1);
        const std::string path = std::string(NUV_SOURCE_DIR) + "/sim/bin:" + std::getenv("PATH");
        ::setenv("PATH", path.c_str(), 1);
        fs::create_directories(dir + "/opt/nuv/tmp");
        writeFile(dir + "/sim/state/esxcli/bundles/" + kBundle + "/component", "comp 2.0\n");
        const std::string staging = dir + "/staging";
        const std::string archives = dir + "/archives";
        fs::create_directories(archives);
        benchsupport::makeFile(archives + "/" + kBundle, options.mib);
        zipOne(archives + "/b.zip", archives + "/" + kBundle, kBundle);
        zipOne(archives + "/a.zip", archives + "/b.zip", "b.zip");
        zipOne(archives + "/top.zip", archives + "/a.zip", "a.zip");
        // Only top.zip is needed from here on; removing the inner levels frees about three times
        // the bundle's size.
        fs::remove(archives + "/" + kBundle);
        fs::remove(archives + "/b.zip");
        fs::remove(archives + "/a.zip");
        // Reading the archive once brings it into the page cache, so the first round does not
        // start colder than the later ones.
        run("cat " + word(archives + "/top.zip") + " > /dev/null");

        Measure ours;
        Measure unzip;
        CInstall install;
        for (int i = 0; i < options.runs; ++i) {
            // Each contender starts from a directory holding nothing but top.zip, so leftovers can
            // affect neither its work nor its peak.
            fs::remove_all(staging);
            fs::create_directories(staging);
            fs::copy_file(archives + "/top.zip", staging + "/top.zip");
            QString log;
            QString result;
            int answer = -1;
            measure(ours, staging, [&] {
                answer = install.deployComponent(QString::fromStdString(staging), QStringLiteral("top.zip"),
                                                 QStringList(), log, result, 1024);
            });
            // A failed installation may end early and would look fast, so both the code and the
            // text must report success before the time is used.
            if (answer != 0 || result != QLatin1String("Success")) {
                throw std::runtime_error("deployComponent answered " + std::to_string(answer) + " " +
                                         result.toStdString());
            }

            fs::remove_all(staging);
            fs::create_directories(staging);
            fs::copy_file(archives + "/top.zip", staging + "/top.zip");
            // Every command gets a shell of its own, so the cd does not change the benchmark's
            // working directory.
            const std::string in = "cd " + word(staging) + " && ";
            measure(unzip, staging, [&] {
                // No level is deleted before the end, so top.zip, a.zip, b.zip and the bundle
                // exist together: about 1024 MiB for a bundle of 256 MiB. The final rm is part of
                // the measured time.
                run(in + "unzip -q top.zip -d top && unzip -q top/a.zip -d top/a && unzip -q top/a/b.zip -d top/a/b" +
                    " && rm -rf top top.zip");
            });
        }
        const double mib = 1024.0 * 1024.0;
        std::printf("bundle of %llu MiB nested three archives deep, best of %d runs\n",
                    static_cast<unsigned long long>(options.mib), options.runs);
        std::printf("  deployComponent       %7.3f s   peak staging %8.1f MiB\n", ours.wall, ours.peakBytes / mib);
        std::printf("  unzip -q x3 and rm    %7.3f s   peak staging %8.1f MiB\n", unzip.wall, unzip.peakBytes / mib);
        // Both ratios put the installer over unzip, so below 1 it was faster or needed less space.
        std::printf("  ratio                 %7.2f     peak ratio   %8.2f\n", ours.wall / unzip.wall,
                    static_cast<double>(ours.peakBytes) / static_cast<double>(unzip.peakBytes));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        status = 1;
    }
    if (!options.keep) {
        fs::remove_all(dir);
    } else {
        std::printf("kept %s\n", dir.c_str());
    }
    return status;
}
