#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// The one writer of state files. A file is replaced, never written in place: the bytes go
// to a unique temporary file in the target's directory, which has its mode before the
// first byte (whatever the umask), is flushed with fsync and renamed over the target; the
// directory is then synced so that the rename survives a crash. A crash leaves the old
// file or the new one, never part of one. A target that is a symbolic link is replaced
// by the new file; the link is never followed.
//
// A write that cannot be made this way (no temporary file can be made beside the target,
// a short write, a failed sync or rename) fails, removes its temporary file and leaves the
// target as it was; only a failed sync of the directory after the rename is reported with
// the new file in place (it may then not survive a crash). Nothing is logged here: error says what failed, with the
// path, for the caller's one log line; it never holds the content.
class CAtomicFile
{
public:
    CAtomicFile() = delete;

    static bool write(const std::string& path, const void* data, size_t size, mode_t mode, std::string& error);
    static bool write(const std::string& path, const std::string& content, mode_t mode, std::string& error)
    {
        return write(path, content.data(), content.size(), mode, error);
    }

    // write, except that a file already holding exactly these bytes is left as it is, its
    // inode and times kept and nothing synced: a regular file (no link) of this mode, with
    // one name and the writer's owner and group, which a write would only replace by an
    // equal one. Anything else is written as write does.
    static bool writeIfChanged(const std::string& path, const void* data, size_t size, mode_t mode, std::string& error);

    // Writes all of data to fd, through interrupted and short writes; false with errno set
    // (EIO when nothing more could be written).
    static bool writeAll(int fd, const void* data, size_t size);

    // The permission bits of the file at path, or fallback when there is none (or it is
    // not a regular file, a link included): for writers that keep the mode a file was given.
    static mode_t existingModeOr(const std::string& path, mode_t fallback);

    // Removes the temporary files that writes killed before their rename left in
    // directory: regular files named ".<target>.XXXXXX" last changed at least minAgeSeconds
    // ago (a younger one may be another process's write in progress), for the given
    // targets only, or for any target when targets is empty. Answers the paths removed.
    static std::vector<std::string> removeStaleTemporaries(const std::string& directory,
                                                           const std::vector<std::string>& targets, long minAgeSeconds);
};
