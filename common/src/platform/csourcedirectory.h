#pragma once

#include <string>
#include <sys/stat.h>
#include <vector>

// A directory of outside input read by descriptor: opened once without following a link,
// listed through that descriptor, each entry judged by fstatat (a link as a link) before
// anything of it is opened, and each reached relative to the descriptor, so that no part
// of a path can change after its check. The directories above it are taken as the host
// shows them, except below the thread's CSourceRoot, which each is reached from without
// following a link.
class CSourceDirectory
{
public:
    struct Entry
    {
        std::string name; // never "." or "..", never holding "/"
        struct stat status;
        bool isHidden() const { return name[0] == '.'; }
    };

    explicit CSourceDirectory(const std::string& path);
    // A directory the parent's listing showed, opened relative to the parent; open only
    // while it is still that directory (not a link, the same device and inode).
    CSourceDirectory(const CSourceDirectory& parent, const Entry& entry);
    ~CSourceDirectory();
    CSourceDirectory(const CSourceDirectory&) = delete;
    CSourceDirectory& operator=(const CSourceDirectory&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // Why it is not open: the errno of the open, ELOOP when a link stood at the name or on
    // the way below the root, ESTALE when the entry changed since it was listed.
    int error() const { return m_error; }
    int descriptor() const { return m_fd; }

    // Its entries, in the byte order of their names; false, with errno set, when it cannot
    // be read. An entry gone before it was judged is left out.
    bool list(std::vector<Entry>& entries) const;
    // Removes an entry that is no directory; false with errno set.
    bool remove(const std::string& name) const;

    // A descriptor (for the caller to close) of the directory that holds the last part of
    // path, reached as a CSourceDirectory reaches its own directory, with that part in
    // name; -1 with errno set. The last part itself is not looked at.
    static int openContaining(const std::string& path, std::string& name);

private:
    int m_fd = -1;
    int m_error = 0;
};
