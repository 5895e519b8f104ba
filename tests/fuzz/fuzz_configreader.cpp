// A configuration file comes from an administrator, a bundle image or a backup: the reader
// must take or reject it whole, and a quiet reader (a backup's) must hand over exactly what
// a reader that prints its refusals does. Every entry carries its key's index and a value
// that passes its check unchanged, and no masked baseline address ever comes through.
#include "cconfigfilereader.h"
#include "fuzzcheck.h"
#include "fuzzroot.h"
#include "setkey.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using fuzzcheck::check;
using fuzzcheck::member;

struct Keys
{
    SetKeyMap user;
    SetKeyMap internal;
    Keys() { buildSetKeyMaps(user, internal); }
};

void checkEntry(const Keys& keys, const CConfigFileReader& reader, const HSharedPtr& entry)
{
    const QString name = member(entry, "parameter_name");
    QString value = member(entry, "parameter_value");
    bool found = false;
    const int index = entry->getInt(QStringLiteral("parameter_index"), found);
    check(found && name == name.toUpper());
    check(keys.user.value(name, keys.internal.value(name, -1)) == index);
    const QString handed = value;
    check(reader.validateValue(index, value) && value == handed);
    check(index != SK_BASELINEURI || !value.contains(QLatin1String("<********>")));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The value checks of a typed file print their refusals.
    fuzzcheck::silenceOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Keys keys;
    static const QString file = QString::fromStdString(fuzzroot::root() + "/config.dat");
    fuzzroot::write(file.toStdString(), data, size);

    // As a backup is read, and as a typed file or an image's file is.
    const CConfigFileReader backup(keys.user, keys.internal, true);
    const CConfigFileReader typed(keys.user, keys.internal, false);
    HIntentList fromBackup{HSharedPtr(new CHIntent)};
    HIntentList fromTyped{HSharedPtr(new CHIntent)};
    const bool backupRead = backup.read(file, fromBackup);
    const bool typedRead = typed.read(file, fromTyped);
    check(backupRead == typedRead);
    if (!backupRead) {
        check(fromBackup.isEmpty() && fromTyped.isEmpty());
        return 0;
    }
    check(fromBackup.size() == fromTyped.size());
    for (int i = 0; i < fromBackup.size(); ++i) {
        const HSharedPtr& entry = fromBackup.at(i);
        checkEntry(keys, backup, entry);
        check(member(fromTyped.at(i), "parameter_name") == member(entry, "parameter_name"));
        check(member(fromTyped.at(i), "parameter_value") == member(entry, "parameter_value"));
    }
    return 0;
}
