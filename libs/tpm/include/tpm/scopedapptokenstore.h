#pragma once

#include "tpm/tpmutility.h"

// One app-token store object for one request: made with TPMUtility::Create,
// destroyed with TPMUtility::Destroy when the scope ends. Owns the object.
class ScopedAppTokenStore
{
public:
    ScopedAppTokenStore() { Ombrix::VNIC::TPMUtility::Create(&m_store); }
    ~ScopedAppTokenStore() { Ombrix::VNIC::TPMUtility::Destroy(&m_store); }
    ScopedAppTokenStore(const ScopedAppTokenStore&) = delete;
    ScopedAppTokenStore& operator=(const ScopedAppTokenStore&) = delete;

    // What the front functions of TPMRequestHandler take.
    Ombrix::VNIC::TPMUtility** get() { return &m_store; }

private:
    Ombrix::VNIC::TPMUtility* m_store = nullptr;
};
