#pragma once

#include <QString>
#include <QStringList>

// Whose a staging directory is. Its path comes from the controller page (or an imported
// configuration file), and the staging cleaner, the stage, the task-queue walk and the
// staging-directory move empty or delete it as root: a directory named there that holds
// somebody else's files (a virtual machine on a datastore, the host's package database,
// the program's own logs) would be destroyed. So the program empties or deletes only a
// directory of its own: the default one, one it made or found empty (the hidden marker
// written then), or one holding what a stage of this program leaves there (its input
// file or combined report). Directories are judged as the program reaches them.
class CStagingOwnership
{
public:
    CStagingOwnership() = delete;

    // The hidden file that marks a directory as the program's staging directory.
    static const char kMarker[];

    // Empty when the directory is the program's own (an empty one counts: the program
    // adopts it by writing into it), else why not.
    static QString refusal(const QString& reached);
    // Writes the marker into the directory; false (logged) when it cannot.
    static bool mark(const QString& reached);
    // The entries of the directory that make it the program's: what is left behind when
    // its content moves into a directory that is not.
    static QStringList tokens(const QString& reached);
};
