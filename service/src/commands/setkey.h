#pragma once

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

// True when the value is acceptable for the key. A refused value has its message
// ("Invalid options: ...") printed on the console unless quiet, and always logged.
// Only MODE, STAGINGDIRECTORY, REBOOTMESSAGE and BASELINEURI are checked so far; every
// other key accepts any value until the rest of the key table exists.
bool validateSetKeyValue(int key, QString& value, bool quiet);

// Prints the message unless quiet; always logs it at INFO.
void printOptionError(const QString& message, bool quiet);
