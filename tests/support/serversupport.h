#pragma once

#include "cglobal.h"

// Sets the process-wide server-support flag for the scope. Header-only: only test
// programs that link the foundation library include it.
namespace nuvtest {

class ScopedServerSupport
{
public:
    explicit ScopedServerSupport(bool supported) : m_old(gServerSupported) { gServerSupported = supported; }
    ~ScopedServerSupport() { gServerSupported = m_old; }
    ScopedServerSupport(const ScopedServerSupport&) = delete;
    ScopedServerSupport& operator=(const ScopedServerSupport&) = delete;

private:
    bool m_old;
};

} // namespace nuvtest
