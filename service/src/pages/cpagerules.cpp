/*
 * Shared member checks that work in two stages: fetch the member in the wanted type, then test its
 * value. Either failure logs the caller's text and ends the check, so one check gives at most one
 * line from here. The caller combines the answers of several checks.
 */
#include "cpagerules.h"

#include "cglobal.h"
#include "chintent.h"
#include "clogger.h"
#include "nuvconstants.h"
#include "setkey.h"

#include <QRegExp>

namespace {

// A refused address may have any scheme; the shared mask covers only web addresses. The
// rule is the shared one: the user-info runs to the last "@" before white space.
QString maskedForLog(QString uri)
{
    CGlobal::maskUriCredentials(uri);
    static const QRegExp userInfo(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*://)\\S*@"));
    return uri.replace(userInfo, QStringLiteral("\\1") + QString::fromLatin1(NuvConstants::CredentialMask));
}

} // namespace

bool CPageRules::checkRange(const CHIntent& page, const QString& member, qlonglong low, qlonglong high,
                            const QString& missing, const QString& invalid, int level)
{
    bool found = false;
    const qlonglong value = page.getLongLong(member, found);
    if (!found) {
        NUV_LOG(level, AK_NONE, missing);
        return false;
    }
    // Both limits pass: with 2 to 1440, 1440 is accepted and 1441 is refused.
    if (value < low || value > high) {
        NUV_LOG(level, AK_NONE, invalid.arg(value));
        return false;
    }
    return true;
}

bool CPageRules::checkWord(const CHIntent& page, const QString& member, const QStringList& words,
                           const QString& missing, const QString& invalid, int level)
{
    bool found = false;
    const QString value = page.getString(member, found);
    if (!found) {
        NUV_LOG(level, AK_NONE, missing);
        return false;
    }
    if (!words.contains(value, Qt::CaseInsensitive)) {
        NUV_LOG(level, AK_NONE, invalid.arg(value));
        return false;
    }
    return true;
}

bool CPageRules::checkSetKey(const CHIntent& page, const QString& member, int key, const QString& missing,
                             const QString& invalid)
{
    bool found = false;
    QString value = page.getString(member, found);
    if (!found) {
        NUV_INFO(missing);
        return false;
    }
    if (!validateSetKeyValue(key, value, false)) {
        // Only the baseline address is masked; a refused value of another key is logged as it
        // stands.
        NUV_INFO(invalid.arg(key == SK_BASELINEURI ? maskedForLog(value) : value));
        return false;
    }
    return true;
}
