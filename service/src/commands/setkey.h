#pragma once

#include <QHash>
#include <QString>

// Index of a "-set" key. The numbers are shared with the command line, the configuration
// files and the checks of incoming namespace pages.
enum SetKey : int {
    SK_POLLINGINTERVALINMINUTES = 1,
    SK_MODE = 2,
    SK_STAGINGDIRECTORY = 3,
    SK_FORCE = 4,
    SK_IGNOREWARNINGS = 5,
    SK_OPTIONALCOMPONENTS = 6,
    SK_ACTION = 7,
    SK_REBOOTMESSAGE = 8,
    SK_REBOOTDELAY = 9,
    SK_BASELINEURI = 10,
    SK_SAVELOGS = 11,
    SK_STAGERETRYCOUNT = 12,
    SK_TPMBYPASSFLAG = 13,
    SK_OPERATIONREQUESTOR = 14,
    SK_ISSELFUPDATE = 15,
    SK_SELFUPDATESTATUS = 16,
    SK_NUVCOMPNAME = 17,
    SK_ZQXUPPID = 18,
    SK_REQUESTSTATUS = 19,
    SK_BASELINEVERSION = 20,
    SK_INSTALLSTAGEOCCURREDMODE = 21,
    SK_VERIFY = 22,
    SK_REBOOTALLOWED = 23,
    SK_ENABLEOMBRIXQUEUEDUPDATES = 24,
    SK_OMBRIXUSERNAME = 25,
    SK_OMBRIXPASSWORD = 26,
    SK_DIRECTDEPLOY = 27,
    SK_OMBRIXCERTIFICATE = 28,
    SK_UPDATESUBOPERATIONALLOWED = 29,
};

// Upper-case key text to its SetKey index.
typedef QHash<QString, int> SetKeyMap;

// The user map gets the keys an administrator may give to "-set" (it is emptied first);
// the internal map gets the keys only configuration files carry (same keys replaced).
void buildSetKeyMaps(SetKeyMap& userKeys, SetKeyMap& internalKeys);

// True when the value is acceptable for the key. A refused value has its message
// ("Invalid options: ...") printed on the console unless quiet, and always logged;
// INSTALLSTAGEOCCURREDMODE is refused without a message. FORCE values holding "ALL"
// become "ALL", REBOOTALLOWED yes and no become "True" and "False". Keys without a
// check (14 to 20, 22, 25 to 29, and unknown indexes) accept any value.
bool validateSetKeyValue(int key, QString& value, bool quiet);

// Comma-separated lists, empty parts refused: force options (DOWNGRADE, REWRITE,
// FIRMWARE, SOFTWARE, ALL, None; any ALL makes the value "ALL") and optional components
// (SNMP, WRM, WBEM, None). Both compare without regard to case.
bool validateForceOptions(QString& value);
bool validateOptionalComponents(const QString& value);

// Prints the message unless quiet; always logs it at INFO.
void printOptionError(const QString& message, bool quiet);
