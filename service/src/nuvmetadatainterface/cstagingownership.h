#pragma once

#include "cstagingpathrule.h"

#include <QString>
#include <QStringList>

// Whose a staging directory is. Its path comes from the controller page (or an imported
// configuration file), and the staging cleaner, the stage, the task-queue walk and the
// staging-directory move empty or delete it as root: a directory named there that holds
// somebody else's files (a virtual machine on a datastore, the host's package database,
// the program's own logs) would be destroyed. So the program empties or deletes only a
// directory of its own: the default one, one it made, one of its user's that it found
// empty (the hidden marker written then), or one holding what a stage of this program
// leaves there (its input file or combined report).
//
// In the system temporary directory any local account can take a name first, as a link
// or a directory of its own: there every step of the path, as named and where it leads,
// must be the program's user's, so another account's link is never followed and its
// directory never adopted, emptied or staged into. The default there counts only as the
// setting names it, when it is no link. Anything else, links of the program's user
// included, is judged where it leads.
class CStagingOwnership
{
public:
    CStagingOwnership() = delete;

    // What the program is about to do with the directory. Emptying an empty directory of
    // the program's user loses nothing, so emptying adopts one; deleting takes only what
    // the program made or used.
    enum class Use {
        Empty,
        Delete,
    };

    // The hidden file that marks a directory as the program's staging directory.
    static const char kMarker[];

    // Empty when the program may use the staging directory the setting names as asked,
    // else why not: the path rule (CStagingPathRule) first, then whose the directory is.
    // A missing directory is judged by the path rule alone: what the program makes there
    // is its own. reached, when given, gets the directory judged (links resolved): the
    // one to empty, so that a link moved afterwards changes nothing.
    static QString refusal(const QString& setting, Use use, QString* reached = nullptr);
    // Empty unless a step of the path below the system temporary directory, as named or
    // where it leads, is another account's (a link or a directory), else why. Part of
    // refusal(); also asked before the program makes or stages into the directory.
    static QString takenName(const QString& setting,
                             CStagingPathRule::Naming naming = CStagingPathRule::Naming::ThePath);
    // Writes the marker into the directory; false (logged) when it cannot.
    static bool mark(const QString& reached);
    // The entries of the directory that make it the program's: what is left behind when
    // its content moves into a directory that is not.
    static QStringList tokens(const QString& reached);
};
