#pragma once

#include <QString>

// The update manager's temporary directory "ZQXUP" in the system temporary directory,
// where every local account may make a name first. The stage makes it owner-only anew
// before each run (CGlobal::makeUpdateManagerTempDirectory); an offline stage takes a
// combined report from its "localhost" only when each level the program reads and the
// report itself are the program's user's and no link, the report a regular file, so that
// another account's report never decides what a stage installs.
class CXupTempDirectory
{
public:
    CXupTempDirectory() = delete;

    // Empty when the report of that name in the directory may be read; else why not. What
    // is missing is no refusal: there is no report to read. Judged by descriptor from the
    // system temporary directory down, never following a link or opening the file.
    static QString refusal(const QString& reportName);
};
