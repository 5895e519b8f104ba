#pragma once

#include <QString>
#include <QStringList>

#include <json/json.h>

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
    // Identifiers of the components whose installers take "/tpmbypass" while the host's
    // TPM is enabled (compared without regard to case); none when the file names none.
    static QStringList tpmBypassComponents();

    // The file read, "hostsupport.json" of the data directory.
    static QString settingsFilePath();
    // "../data" from the program's directory (also before the application object
    // exists): the data files installed with the program.
    static QString dataDirectory();
    // The JSON object of a file of the data directory; an empty object when the file
    // is missing or holds no object.
    static Json::Value readDataFile(const QString& name);
};
