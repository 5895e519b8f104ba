#pragma once

#include <string>
#include <vector>

// The files one phase of work copies, synced together when the phase ends rather than
// each as its copy completes: a sync per file keeps the disk's writing and the next
// file's reading apart. While a batch lives it is the current one of its thread (the
// innermost of nested ones), and CFileCopy hands it the copies it makes there unsynced.
// sync() syncs every file it holds, then each of their directories once (and the parent
// of each directory the phase made), so that from then on what the phase copied and the
// names it gave survive a crash. Whatever it still holds at its end is synced then.
class CSyncBatch
{
public:
    CSyncBatch();
    ~CSyncBatch();
    CSyncBatch(const CSyncBatch&) = delete;
    CSyncBatch& operator=(const CSyncBatch&) = delete;

    // The thread's innermost live batch, or null.
    static CSyncBatch* current();

    void addFile(const std::string& path);
    // A directory the phase made: the directory that holds it is synced too.
    void addDirectory(const std::string& path);
    bool empty() const { return m_files.empty() && m_directories.empty(); }

    // Empties the batch. False when a file or directory could not be synced; error names
    // the first. A file removed since its copy is no failure: there is nothing to keep.
    bool sync(std::string& error);

    // fsync of a directory, for a rename or a new name to survive a crash; true on file
    // systems that cannot sync a directory (EINVAL), where the name stands as it is.
    static bool syncDirectory(const std::string& directory);
    // syncDirectory of the directory that holds path.
    static bool syncDirectoryOf(const std::string& path);
    // The directory that holds path: "." for a bare name, "/" for a name in the root.
    static std::string directoryOf(const std::string& path);

private:
    std::vector<std::string> m_files;
    std::vector<std::string> m_directories;
    CSyncBatch* m_outer;
};
