#pragma once

#include "crvxadapter.h"

// Holds the adapter's request lock for a scope (when it could be taken).
class CRequestLock
{
public:
    explicit CRequestLock(CRVXAdapter& adapter) : m_adapter(adapter), m_held(adapter.lock() == 0) {}
    ~CRequestLock() { release(); }
    CRequestLock(const CRequestLock&) = delete;
    CRequestLock& operator=(const CRequestLock&) = delete;

    bool held() const { return m_held; }
    void release()
    {
        if (m_held) {
            m_adapter.unlock();
            m_held = false;
        }
    }

private:
    CRVXAdapter& m_adapter;
    bool m_held;
};
