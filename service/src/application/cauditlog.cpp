#include "cauditlog.h"

CAuditLog::CAuditLog()
{
    // Virtual dispatch does not reach a subclass here; subclasses decide readiness themselves.
    m_ready = CAuditLog::connectHealthLog();
}

CAuditLog::~CAuditLog() = default;

bool CAuditLog::connectHealthLog()
{
    return false;
}

bool CAuditLog::logResult(const QString& /*text*/, int /*code*/)
{
    if (!m_ready) {
        m_ready = connectHealthLog();
    }
    return false;
}

void CAuditLog::write(const QString& /*message*/, int /*code*/, const QString& /*detail*/, bool /*flag*/,
                      int /*destinationMask*/, int /*number*/)
{
}
