/*
 * Checks the status page by running four member checks over it and joining their answers. The
 * checks are independent of each other, and the page is only read.
 */
#include "czqtoolsns.h"

#include "clogger.h"
#include "cpagerules.h"
#include "setkey.h"

CZQToolsNS::CZQToolsNS() : CNamespacePage(QStringLiteral("CZQToolsNS")) {}

bool CZQToolsNS::validate() const
{
    // Every check runs, so that one call reports every problem of the page.
    bool valid = CPageRules::checkRange(*this, QStringLiteral("PollingIntervalInMinutes"), 2, 1440,
                                        QStringLiteral("Unable to find polling interval in nuv settings namespace"),
                                        QStringLiteral("PollingIntervalInMinutes value %1 is invalid"), LL_INFO);
    // "&=" evaluates its right side even when valid is already false; "&&" would skip the
    // remaining checks and their log lines.
    valid &= CPageRules::checkSetKey(*this, QStringLiteral("StagingDirectory"), SK_STAGINGDIRECTORY,
                                     QStringLiteral("Unable to find Staging directory in nuv settings namespace"),
                                     QStringLiteral("Staging directory value %1 is invalid"));
    valid &= CPageRules::checkSetKey(*this, QStringLiteral("Mode"), SK_MODE,
                                     QStringLiteral("Unable to find mode in nuv namespace"),
                                     QStringLiteral("Mode value %1 is invalid"));
    // A missing or unknown requestor is logged as an error, unlike the polling interval, which is
    // logged as information. The words match in any letter case.
    valid &= CPageRules::checkWord(
        *this, QStringLiteral("OperationRequestor"),
        {QStringLiteral("ZQTrovane"), QStringLiteral("OS Administrator"), QStringLiteral("Ombrix Brisant Pack")},
        QStringLiteral("Unable to find OperationRequestor in zqnuv namespace"),
        QStringLiteral("OperationRequestor value %1 is invalid"), LL_ERROR);
    return valid;
}
