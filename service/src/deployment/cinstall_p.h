#pragma once

#include <QString>
#include <QStringList>

// Helpers the parts of CInstall (cinstall*.cpp) share; not for other classes.
namespace InstallDetail {

// The name with every ".zip" removed (exact case): the extraction directory's name.
QString withoutZip(const QString& name);
// One entry of its directory: not empty, ".", "..", and without "/" or NUL.
bool isPlainName(const QString& name);
// The file in the directory as an absolute path, so that it never reads as an option.
QString absolutePath(const QString& directory, const QString& name);
// A console log's path in the work directory.
QString workFile(const QString& name);
// The parameters without the empty ones.
QStringList nonEmpty(const QStringList& parameters);

} // namespace InstallDetail
