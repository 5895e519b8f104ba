// tpm-devsim: TPM device files for tests, served through FUSE.
//
//   tpm-devsim --dir DIR --backend SOCKET [--files tpm0,tpmrm0] [--cut N] [--exit-with-parent]
//
// Each named file behaves as a kernel TPM device: one write is one command, which is
// passed to the software TPM at SOCKET; the next read returns its response (cut to N
// bytes with --cut, to imitate a short read). Prints "ready" once mounted; SIGTERM
// unmounts and ends it.
#include "backend.h"

#include <fuse.h>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Options
{
    std::string dir;
    std::string backend;
    std::set<std::string> files{"tpm0", "tpmrm0"};
    // Negative means no cut; 0 empties every response.
    long cut = -1;
};

// Filled by main() before the loop starts and only read by the callbacks afterwards.
Options gOptions;

// State of one open of a device file. The response waits here between the write that produced it
// and the read that fetches it, so two opens do not see each other's answers.
struct OpenFile
{
    int backend = -1;
    std::vector<uint8_t> response;
};

// FUSE passes paths from the mount's root, so "/tpm0" is looked up as "tpm0".
bool known(const char* path)
{
    return path[0] == '/' && gOptions.files.count(path + 1) != 0;
}

// The size stays 0 for the device files, as the length of a response is not known beforehand;
// reads get past that because the files are opened for direct I/O.
int opGetattr(const char* path, struct stat* st, struct fuse_file_info*)
{
    std::memset(st, 0, sizeof(*st));
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (!known(path)) {
        return -ENOENT;
    }
    st->st_mode = S_IFREG | 0600;
    st->st_nlink = 1;
    return 0;
}

int opReaddir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, struct fuse_file_info*, enum fuse_readdir_flags)
{
    if (std::strcmp(path, "/") != 0) {
        return -ENOTDIR;
    }
    fill(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    for (const std::string& f : gOptions.files) {
        fill(buf, f.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    }
    return 0;
}

int opOpen(const char* path, struct fuse_file_info* fi)
{
    if (!known(path)) {
        return -ENOENT;
    }
    // The handle carries the pointer to the later calls on this open; opRelease() deletes it.
    fi->fh = reinterpret_cast<uint64_t>(new OpenFile);
    // Direct I/O bypasses the page cache: reads are not limited by the reported size of 0, and no
    // old response is served from the cache.
    fi->direct_io = 1;
    fi->nonseekable = 1;
    return 0;
}

// Called once per open, after the last descriptor that shares it is closed, so nothing can use the
// state any more.
int opRelease(const char*, struct fuse_file_info* fi)
{
    auto* file = reinterpret_cast<OpenFile*>(fi->fh);
    if (file->backend >= 0) {
        ::close(file->backend);
    }
    delete file;
    return 0;
}

int opWrite(const char*, const char* buf, size_t size, off_t, struct fuse_file_info* fi)
{
    auto* file = reinterpret_cast<OpenFile*>(fi->fh);
    // The connection is made at the first command and then kept for this open, so a file can be
    // opened while the backend is still down.
    if (file->backend < 0) {
        file->backend = tpmsim::connectBackend(gOptions.backend.c_str());
    }
    if (file->backend < 0 ||
        !tpmsim::exchange(file->backend, reinterpret_cast<const uint8_t*>(buf), size, file->response)) {
        return -EIO;
    }
    // With a cut of 10, a 40-byte response keeps its first 10 bytes and the rest is lost.
    if (gOptions.cut >= 0 && file->response.size() > static_cast<size_t>(gOptions.cut)) {
        file->response.resize(static_cast<size_t>(gOptions.cut));
    }
    // The full size is reported whatever the response was. A smaller count would make callers send
    // the remainder as if it were another command.
    return static_cast<int>(size);
}

int opRead(const char*, char* buf, size_t size, off_t, struct fuse_file_info* fi)
{
    auto* file = reinterpret_cast<OpenFile*>(fi->fh);
    // A response is handed out once. Reading 10 of 40 bytes drops the other 30, and the next read
    // returns 0, which the caller sees as end of file, until another command is written.
    const size_t n = std::min(size, file->response.size());
    std::memcpy(buf, file->response.data(), n);
    file->response.clear();
    return static_cast<int>(n);
}

// Opening with O_TRUNC, as a shell redirection does, ends up here. There is nothing to shorten,
// but without an answer such an open would fail.
int opTruncate(const char*, off_t, struct fuse_file_info*)
{
    return 0;
}

void* opInit(struct fuse_conn_info*, struct fuse_config* cfg)
{
    cfg->direct_io = 1;
    // Zero timeouts make the kernel ask again each time instead of relying on remembered names and
    // attributes.
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    return nullptr;
}

void usage()
{
    std::cerr << "usage: tpm-devsim --dir DIR --backend SOCKET [--files tpm0,tpmrm0] [--cut N] [--exit-with-parent]\n";
}

} // namespace

int main(int argc, char** argv)
{
    // Noted before anything else, so that a parent that ends during start-up can be detected
    // below.
    const pid_t parent = ::getppid();
    bool exitWithParent = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--dir" && hasValue) {
            gOptions.dir = argv[++i];
        } else if (arg == "--backend" && hasValue) {
            gOptions.backend = argv[++i];
        } else if (arg == "--files" && hasValue) {
            // The option replaces the default pair. Empty parts and names with a slash are
            // dropped: "tpm0,,a/b" leaves only "tpm0".
            gOptions.files.clear();
            std::istringstream list(argv[++i]);
            for (std::string name; std::getline(list, name, ',');) {
                if (!name.empty() && name.find('/') == std::string::npos) {
                    gOptions.files.insert(name);
                }
            }
        } else if (arg == "--cut" && hasValue) {
            gOptions.cut = std::strtol(argv[++i], nullptr, 10);
        } else if (arg == "--exit-with-parent") {
            exitWithParent = true;
        } else {
            usage();
            return 2;
        }
    }
    if (gOptions.dir.empty() || gOptions.backend.empty()) {
        usage();
        return 2;
    }
    if (exitWithParent) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal covers only a parent that ends after the prctl call. If it ended
        // earlier, the process already has another parent and no signal would come, so it leaves
        // by itself.
        if (::getppid() != parent) {
            return 1;
        }
    }
    ::mkdir(gOptions.dir.c_str(), 0755);

    // The empty braces set every member to null, which tells FUSE that an operation is not
    // provided.
    struct fuse_operations ops
    {
    };
    ops.getattr = opGetattr;
    ops.readdir = opReaddir;
    ops.open = opOpen;
    ops.release = opRelease;
    ops.read = opRead;
    ops.write = opWrite;
    ops.truncate = opTruncate;
    ops.init = opInit;

    struct fuse_args args = FUSE_ARGS_INIT(0, nullptr);
    // The first argument stands for the program's name, as in argv; options start after it.
    fuse_opt_add_arg(&args, "tpm-devsim");
    fuse_opt_add_arg(&args, "-o");
    fuse_opt_add_arg(&args, "fsname=tpm-devsim,subtype=tpm-devsim");
    struct fuse* fs = fuse_new(&args, &ops, sizeof(ops), nullptr);
    fuse_opt_free_args(&args);
    if (fs == nullptr) {
        std::cerr << "tpm-devsim: cannot create the file system\n";
        return 1;
    }
    // From here on each failure undoes the steps already taken, in reverse order.
    if (fuse_mount(fs, gOptions.dir.c_str()) != 0) {
        std::cerr << "tpm-devsim: cannot mount " << gOptions.dir << "\n";
        fuse_destroy(fs);
        return 1;
    }
    if (fuse_set_signal_handlers(fuse_get_session(fs)) != 0) {
        fuse_unmount(fs);
        fuse_destroy(fs);
        return 1;
    }
    // Printed only after the mount and the signal handlers are in place, so whoever waits for it
    // can open the files or send SIGTERM at once. The flush matters when the output is a pipe.
    std::cout << "ready" << std::endl;
    // One thread: a device is used by one client at a time.
    const int rc = fuse_loop(fs);
    // Reached once the loop has ended, after a signal for example. Unmounting here keeps a dead
    // mount from staying behind in the directory.
    fuse_remove_signal_handlers(fuse_get_session(fs));
    fuse_unmount(fs);
    fuse_destroy(fs);
    return rc == 0 ? 0 : 1;
}
