#pragma once

#include <QString>

// Where the staging directory may lie. Its path comes from the controller page, which
// anyone with the controller's interface can write, and the staging cleaner empties the
// directory as root: so a path that names a system directory, the program's work
// directory or a datastore, or lies inside a tree where the host's programs, devices or
// configuration live, is refused. The path is judged as the host sees it (the root-path
// seam's prefix taken off), and once more where its existing part leads when that part
// goes through a link. Whether a directory that passes is the program's to empty or
// delete is CStagingOwnership's rule, which applies this one first.
class CStagingPathRule
{
public:
    CStagingPathRule() = delete;

    // How a refusal speaks of the path: by the path itself, or, for a value typed or
    // imported (a secret may sit under the wrong key), without any part of it.
    enum class Naming {
        ThePath,
        NotTheValue,
    };

    // Empty when the absolute path may be the staging directory, else why it may not.
    static QString refusal(const QString& path, Naming naming = Naming::ThePath);
    // The path as the program reaches it: below NUV_ROOT when that is set.
    static QString hostPath(const QString& path);
    // Creates the directory with its missing parents, each owner-writable and readable
    // by all (0755) whatever the umask, and marks a directory it made as the program's
    // (CStagingOwnership); true when it is a directory afterwards.
    static bool create(const QString& path);
};
