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

    // False, with errno set and nothing left behind, when the target exists (a dangling
    // link counts), the source cannot be read (a link is followed) or the copy cannot be
    // completed. A failed sync does not fail a copy whose bytes were all written.
    static bool copy(const std::string& source, const std::string& target);
};
