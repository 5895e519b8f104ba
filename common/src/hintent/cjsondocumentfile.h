#pragma once

#include "chintent.h"

#include <QByteArray>
#include <QString>

// The namespace documents and other small state records: one JSON file per document,
// "/opt/nuv/vital/<name>.json". Every read goes to the file; every write replaces the whole
// file atomically with owner-only access, unless the file already holds exactly those bytes
// with that access (CAtomicFile::writeIfChanged). A file that exists but holds no readable document
// is copied aside as "<file>.corrupt" (a later, different one as "<file>.corrupt.1", ".2",
// ...) and logged before a caller can write over it.
class CJsonDocumentFile
{
public:
    CJsonDocumentFile() = delete;

    static QString documentPath(const QString& name);

    // The document's object tree (class "anonymous"; "{}" gives an empty object), or null
    // for a missing, empty or unreadable file. ok is true exactly when an object is returned.
    static HSharedPtr readJsonFile(const QString& name, bool& ok);

    // ok is true only when the new content is on disk under the document's name; on failure
    // the old file, if any, is unchanged.
    static void writeJsonFile(const HSharedPtr& object, const QString& name, bool& ok);

    // True when no file is left (also when there was none).
    static bool removeJsonFile(const QString& name);

    // The copy aside that holds exactly the bytes the document's file holds now; empty when
    // there is none (or no file), so a caller can tell a damaged file kept from one lost.
    static QString keptCopyOf(const QString& name);
};
