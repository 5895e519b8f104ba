#pragma once

#include "chintent.h"
#include "setkey.h"

#include <QString>

// Reads a configuration file: entries of a key line "[<KEY>]" and a value line, comments
// ("#", "//") and blank lines between them. Every key and value is checked while reading,
// and one bad entry rejects the whole file, so that no half of a file is ever applied.
//
// A file from outside the program may carry only the keys an administrator may set; its
// internal keys (the request state, the self-update marks) are skipped with a log line,
// since a typed file must not steer the program's own bookkeeping. A masked baseline
// address, as a backup of the program carries it, is skipped too: applied, it would
// replace the real address with the mask.
//
// Borrows the two key maps; owns nothing.
class CConfigFileReader
{
public:
    CConfigFileReader(const SetKeyMap& userKeys, const SetKeyMap& internalKeys, bool takesInternalKeys,
                      bool quietChecks);

    // True when the whole file was read and every entry passed; parameters then holds one
    // object per entry in file order ("parameter_name", "parameter_index",
    // "parameter_value", the value as its check rewrote it). False leaves it empty.
    bool read(const QString& path, HIntentList& parameters) const;
    // True when either map has the (upper-case) key, the user map first; internal tells
    // which map answered.
    bool lookupKey(const QString& key, int& index, bool& internal) const;
    // False for the index -1; else the key's value check, which may rewrite the value.
    bool validateValue(int index, QString& value) const;

private:
    enum class Line { Skip, Key, Value };
    // The key waiting for its value.
    struct Entry
    {
        QString key;
        int index = -1;
        bool applied = true; // false: read and checked, then left out
    };
    static Line classify(const QString& line);
    // False rejects the file.
    bool readKey(const QString& line, Entry& entry) const;
    bool readValue(const QString& line, const Entry& entry, HIntentList& parameters) const;

    const SetKeyMap& m_userKeys;
    const SetKeyMap& m_internalKeys;
    const bool m_takesInternalKeys;
    const bool m_quietChecks;
};
