#pragma once

#include <QString>

// A compressed tar collection of public keys, unpacked with "tar" into the directory
// that holds it. The archive comes from outside the program, so it is listed first and
// refused whole when a member has an absolute name or a ".." component, is not a
// regular file or directory (links above all), or would be written through a link
// already in the directory. Extracted files belong to the program's user.
class CKeyArchive
{
public:
    // archivePath: absolute.
    explicit CKeyArchive(const QString& archivePath);

    // True when every member was unpacked into directory; reason says why not.
    bool extractInto(const QString& directory, QString& reason) const;

private:
    bool listing(const QStringList& options, QStringList& lines, QString& reason) const;
    static QString refusal(const QString& directory, const QString& name);

    QString m_archive;
};
