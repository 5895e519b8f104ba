/*
 * Checks the settings page in three parts: the members at the top level, the members inside
 * RebootOptions, and the RebootAllowed flag. The shared checks do the testing and logging for
 * single values, while this code handles the nested object and the flag itself. All parts feed one
 * answer, which turns false at the first failure and stays so while the rest still run.
 */
#include "czqtoolssettingsns.h"

#include "clogger.h"
#include "cpagerules.h"
#include "crequeststate.h"
#include "setkey.h"

CZQToolsSettingsNS::CZQToolsSettingsNS() : CNamespacePage(QStringLiteral("CZQToolsSettingsNS")) {}

bool CZQToolsSettingsNS::validate() const
{
    // Every check runs, so that one call reports every problem of the page.
    bool valid = CPageRules::checkSetKey(*this, QStringLiteral("UriBaseline"), SK_BASELINEURI,
                                         QStringLiteral("Unable to find Baseline uri in nuv settings namespace"),
                                         QStringLiteral("Baseline uri value %1 is invalid"));
    // Uses the same key as UriBaseline, so both addresses follow one rule and both are masked when
    // a refused value is logged.
    valid &= CPageRules::checkSetKey(*this, QStringLiteral("AdditionalBaseline"), SK_BASELINEURI,
                                     QStringLiteral("Unable to find Additional Baseline uri in nuv settings namespace"),
                                     QStringLiteral("Additional Baseline uri value %1 is invalid"));
    // The idle word is added to the list from CRequestState::words(), so a page whose request is
    // idle passes too.
    valid &= CPageRules::checkWord(*this, QStringLiteral("RequestStatus"),
                                   QStringList{CRequestState::idle()} + CRequestState::words(),
                                   QStringLiteral("Unable to find request status in nuv settings namespace"),
                                   QStringLiteral("Request Status value %1 is invalid"), LL_INFO);
    valid &= CPageRules::checkWord(*this, QStringLiteral("OperationMode"),
                                   {QStringLiteral("Offline"), QStringLiteral("Online")},
                                   QStringLiteral("Unable to find Operation Mode in nuv settings namespace"),
                                   QStringLiteral("Operation Mode value %1 is invalid"), LL_INFO);

    bool found = false;
    const HSharedPtr reboot = getObject(QStringLiteral("RebootOptions"), found);
    // Without the object its three members cannot be looked at, so one line stands for all of
    // them.
    if (!found || reboot.isNull()) {
        NUV_INFO(QStringLiteral("Unable to find reboot options in nuv settings namespace"));
        valid = false;
    } else {
        // Read from the nested object, not from the page. Both limits pass: 60 and 3600 are
        // accepted, 59 is refused.
        valid &= CPageRules::checkRange(*reboot, QStringLiteral("DelaySeconds"), 60, 3600,
                                        QStringLiteral("Unable to find reboot delay in nuv settings namespace"),
                                        QStringLiteral("Reboot delay value %1 is invalid"), LL_INFO);
        valid &= CPageRules::checkSetKey(*reboot, QStringLiteral("RebootMessage"), SK_REBOOTMESSAGE,
                                         QStringLiteral("Unable to find reboot message in nuv settings namespace"),
                                         QStringLiteral("Reboot message value %1 is invalid"));
        valid &= CPageRules::checkWord(*reboot, QStringLiteral("Action"),
                                       {QStringLiteral("Always"), QStringLiteral("Never"), QStringLiteral("Yes"),
                                        QStringLiteral("No"), QStringLiteral("IfNeeded")},
                                       QStringLiteral("Unable to find reboot action in nuv settings namespace"),
                                       QStringLiteral("Reboot action value %1 is invalid"), LL_INFO);
    }

    // The value is dropped on purpose: a flag of false is as valid as true, and only its absence
    // as a boolean fails.
    getBool(QStringLiteral("RebootAllowed"), found);
    if (!found) {
        NUV_INFO(QStringLiteral("Unable to find reboot allowed flag in nuv settings namespace"));
        valid = false;
    }
    return valid;
}
