/*
 * Turns an operation's messages into one-line traces that carry its module, its name and a masked
 * host app id. Log maps the context's level to a debug level and returns before building the
 * prefix when that level is off. Failures while building a line stay inside Log.
 */
#include "vnic/tpmlogcontext.h"

#include "zqdebuglog.h"

TPMLogContext::TPMLogContext(const zqsrv::String& hostAppId, const zqsrv::String& moduleName,
                             const zqsrv::String& operationName)
    : m_moduleName(moduleName), m_operationName(operationName), m_hostAppId(hostAppId)
{
}

zqsrv::String TPMLogContext::MaskedAppId(const zqsrv::String& hostAppId)
{
    // "12345678" gives "XX5678"; with four characters or fewer there is nothing to cut, so "abcd"
    // gives "XXabcd".
    const uint32_t n = hostAppId.Length();
    return zqsrv::String("XX") + (n > 4 ? hostAppId.Right(4) : hostAppId);
}

void TPMLogContext::Log(int level, const zqsrv::String& message) const noexcept
{
    try {
        // A level other than Warning or Error counts as information here and in the last branch
        // below, so an unknown value is still logged.
        const int debugLevel = level == Warning ? 4 : level == Error ? 2 : 8;
        if (!zqsrv::IsDebugLevelEnabled(debugLevel)) {
            return;
        }
        const zqsrv::String prefix = zqsrv::String("TPMLOG ") + m_moduleName + "::" + m_operationName +
                                     " : hostAppId:\"" + MaskedAppId(m_hostAppId) + "\"";
        if (level == Warning) {
            zqsrv::DebugPrint(debugLevel, "%s, WarnMessage:\"%s\"\n", prefix.Text(), message.Text());
        } else if (level == Error) {
            zqsrv::DebugPrint(debugLevel, "%s, ErrorMessage:\"%s\"\n", prefix.Text(), message.Text());
        } else {
            zqsrv::DebugPrint(debugLevel, "%s, InfoMessage:\"%s\"\n", prefix.Text(), message.Text());
        }
    } catch (...) {
        // A trace must never change what the operation answers.
    }
}
