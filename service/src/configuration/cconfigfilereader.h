#pragma once

#include "chintent.h"
#include "setkey.h"

#include <QString>

// Reads a configuration file: entries of a key line "[<KEY>]" and a value line, comments
// ("#", "//") and blank lines between them. Every key and value is checked while reading,
// and one bad entry rejects the whole file, so that no half of a file is ever applied.
// The keys of both maps are taken; the set executor's state rules decide on the internal
// ones. A masked baseline address, as an export carries it, is skipped: applied, it would
// replace the real address with the mask.
//
// The file is outside input: a value is never logged (a password may sit under the wrong
// key), nor an unknown key (a password may sit between the markers). Only a regular file
// is read, opened without waiting (a FIFO) and read until the read reports its end, up to
// 16 MiB; anything else, a failed read, a larger file or a line over 64 KiB is a read
// failure, and nothing of such a file is taken.
//
// Borrows the two key maps; owns nothing.
class CConfigFileReader
{
public:
    CConfigFileReader(const SetKeyMap& userKeys, const SetKeyMap& internalKeys, bool quietChecks);

    // True when the whole file was read and every entry passed; parameters then holds one
    // object per entry in file order ("parameter_name", "parameter_index",
    // "parameter_value", the value as its check rewrote it). False leaves it empty.
    bool read(const QString& path, HIntentList& parameters) const;
    // True when either map has the (upper-case) key, the user map first.
    bool lookupKey(const QString& key, int& index) const;
    // False for the index -1; else the key's value check, which may rewrite the value.
    bool validateValue(int index, QString& value) const;

private:
    enum class Line { Skip, Key, Value };
    // The key waiting for its value.
    struct Entry
    {
        QString key;
        int index = -1;
    };
    static Line classify(const QString& line);
    // False rejects the file; number is the line's, for the log.
    bool readKey(const QString& line, int number, Entry& entry) const;
    bool readValue(const QString& line, const Entry& entry, HIntentList& parameters) const;

    const SetKeyMap& m_userKeys;
    const SetKeyMap& m_internalKeys;
    const bool m_quietChecks;
};
