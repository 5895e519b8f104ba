#pragma once

#include "vnic/tpmlogcontext.h"
#include "zqstring.h"

#include <memory>
#include <string>

namespace Ombrix {
namespace VNIC {

enum : int { kLogInfo = TPMLogContext::Info, kLogWarning = TPMLogContext::Warning, kLogError = TPMLogContext::Error };

// One operation's log context. Neither building it nor a line ever throws, so
// that an operation's catch handlers can log what they caught.
class OperationLog
{
public:
    OperationLog(const zqsrv::String& hostAppId, const char* module, const char* operation) noexcept
    {
        try {
            m_context = std::make_unique<TPMLogContext>(hostAppId, module, operation);
        } catch (...) {
            m_context.reset();
        }
    }
    void operator()(int level, const char* text, const char* detail = "") const noexcept
    {
        try {
            if (m_context) {
                m_context->Log(level, zqsrv::String(text) + detail);
            }
        } catch (...) {
        }
    }
    void operator()(int level, const std::string& text) const noexcept { (*this)(level, text.c_str()); }

private:
    std::unique_ptr<TPMLogContext> m_context;
};

} // namespace VNIC
} // namespace Ombrix
