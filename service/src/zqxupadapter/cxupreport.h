#pragma once

#include "chintent.h"

#include <QString>
#include <QStringList>

// Reading the update manager's XML reports in their generic object form: a leaf is a
// text member, an element with children an object, a repeated element a list. A value
// that is missing, or of another shape than asked for, reads as empty.
class CXupReport
{
public:
    CXupReport() = delete;

    // The document element; null when the file is missing, unreadable or not well formed.
    // A file that is there but not read (a link, no regular file, larger than the reader's
    // bound) is named in the log with the reason.
    static HSharedPtr read(const QString& path);
    // The single child element with children (or attributes); null otherwise.
    static HSharedPtr child(const HSharedPtr& parent, const QString& name);
    // The text of a leaf; empty when missing.
    static QString text(const HSharedPtr& parent, const QString& name);
    // The texts of one leaf or of repeated leaves, in document order.
    static QStringList texts(const HSharedPtr& parent, const QString& name);
    // A leaf as a boolean: false when missing, empty, "0" or "false" in any case.
    static bool flag(const HSharedPtr& parent, const QString& name);
    // One element or repeated elements with children, as a list in document order.
    static HIntentList list(const HSharedPtr& parent, const QString& name);
};
