#pragma once

#include <string>

// One file copied the way the program's copy helpers copy: never over a name that is
// already there, and never a part of a file under the target's name. The bytes go to a
// temporary file beside the target, which gets the source's permission bits (read,
// write and execute only) and takes the target's name only while no file holds it.
// The data is synced before that, unless a CSyncBatch is current: the batch then takes
// the copy and syncs it with the rest of its phase.
class CFileCopy
{
public:
    CFileCopy() = delete;

    // Whether a link at the source's name is followed. A copy out of an image or a host
    // directory refuses it, checked on the opened file: a name swapped for a link after
    // its directory was listed brings no byte of what it names.
    enum class Links {
        Follow,
        Refuse,
    };

    // False, with errno set and nothing left behind, when the target exists (a dangling
    // link counts), the source cannot be read or the copy cannot be completed. Only a
    // regular file is copied: the source is judged without opening it (a device may act
    // on an open) and then opened without blocking and checked again on the descriptor,
    // so a FIFO or a device never holds the copy or fills the target's file system. A
    // source that is there but no regular file (a link refused by the rule, a FIFO, a
    // device, a directory) sets refused, when given, to what it is ("a FIFO"). A failed
    // sync does not fail a copy whose bytes were all written. The directories on the
    // source's way are reached as CSourceDirectory::openContaining reaches them.
    static bool copy(const std::string& source, const std::string& target, Links links, std::string* refused = nullptr);
    // The same for the entry name of an open directory, a link there never followed.
    static bool copyAt(int directory, const std::string& name, const std::string& target,
                       std::string* refused = nullptr);
    // The source as a copy opens it: a descriptor of a regular file (to be closed by the
    // caller), or -1 with errno and refused set as copy sets them. mode, when given, gets
    // the opened file's mode.
    static int openSource(const std::string& source, Links links, std::string* refused = nullptr,
                          unsigned* mode = nullptr);
    // "a link", "a FIFO", "a character device", ... for the file type bits of a mode.
    static const char* kindOf(unsigned mode);
};
