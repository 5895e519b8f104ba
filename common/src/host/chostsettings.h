#pragma once

#include <QString>
#include <QStringList>

// Host facts that differ between controller generations and makers: read from
// "hostsupport.json" in the data directory beside the program, falling back to the
// values below when the file or a key is missing.
class CHostSettings
{
public:
    CHostSettings() = delete;

    // Regular expression (QRegExp syntax) matched against each line of "lspci -p";
    // a matching line is a supported management controller.
    static QString supportedControllerPattern();
    // Vendor texts of the controller's virtual DVD drive, compared exactly.
    static QStringList virtualMediaVendors();
    // Model text of that drive, compared exactly.
    static QString virtualMediaModel();

    // The file read, "../data/hostsupport.json" from the program's directory (also
    // before the application object exists).
    static QString settingsFilePath();
};
