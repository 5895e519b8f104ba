#pragma once

#include <QString>
#include <QStringList>

class CHIntent;

// Member checks shared by the page validators. Each one logs a single line, for a
// missing member or for a refused value, and answers whether the member passed. A
// member is missing when its getter does not find it in the type asked for.
class CPageRules
{
public:
    CPageRules() = delete;

    // An integer from low to high, both included; invalid is filled with the value.
    static bool checkRange(const CHIntent& page, const QString& member, qlonglong low, qlonglong high,
                           const QString& missing, const QString& invalid, int level);
    // One of the words, ignoring letter case; invalid is filled with the value.
    static bool checkWord(const CHIntent& page, const QString& member, const QStringList& words, const QString& missing,
                          const QString& invalid, int level);
    // The value check of a "-set" key, which prints and logs its own refusal first.
    // Addresses lose their credentials in the logged value; the page keeps them.
    static bool checkSetKey(const CHIntent& page, const QString& member, int key, const QString& missing,
                            const QString& invalid);
};
