#pragma once

#include <string>

// The top of a tree of outside input that the program copies from (the image a stage
// reads). While one lives it is the current one of its thread (the innermost of nested
// ones), and CSourceDirectory reaches a source at or below it from the top one directory
// at a time, none of them taken when it is a link: a directory on the way cannot become
// a link to elsewhere after it was looked at. The top itself is taken as the host shows
// it. A path is below the top when it begins with the top's path as written.
class CSourceRoot
{
public:
    explicit CSourceRoot(const std::string& path);
    ~CSourceRoot();
    CSourceRoot(const CSourceRoot&) = delete;
    CSourceRoot& operator=(const CSourceRoot&) = delete;

    // The thread's innermost live root, or null.
    static CSourceRoot* current();

    const std::string& path() const { return m_path; }
    // True, with the part of path after the top (empty for the top itself), when path
    // lies at or below it.
    bool holds(const std::string& path, std::string& below) const;

private:
    std::string m_path;
    CSourceRoot* m_outer;
};
