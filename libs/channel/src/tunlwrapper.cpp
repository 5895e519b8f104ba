/*
 * Keeps one channel handle and the flag that says whether this object may close it. Create closes
 * an owned handle before making the next, and the destructor ends it through Close. Without the
 * flag, Create and Close refuse a handle they hold and leave it open.
 */
#include "tunl.h"

namespace TUNL {

Channel::Channel(uint32_t type)
{
    m_status = static_cast<uint32_t>(TunlCreateSpecial(&m_handle, type));
    // Owned even when the creation failed and no handle was made.
    m_closeTheHandle = true;
}

Channel::Channel(HCHANNEL handle) : m_handle(handle) {}

Channel::~Channel()
{
    Close();
}

int Channel::Create(uint32_t type)
{
    if (m_handle != nullptr) {
        if (!m_closeTheHandle) {
            return TUNLERR_NotSupported;
        }
        const int closed = TunlClose(m_handle);
        m_status = static_cast<uint32_t>(closed);
        if (closed != TUNLERR_Success) {
            return closed;
        }
        m_handle = nullptr;
    }
    const int status = TunlCreateSpecial(&m_handle, type);
    m_closeTheHandle = true;
    m_status = static_cast<uint32_t>(status);
    return status;
}

int Channel::Close()
{
    if (m_handle == nullptr) {
        return TUNLERR_Success;
    }
    if (!m_closeTheHandle) {
        m_status = TUNLERR_NotSupported;
        return TUNLERR_NotSupported;
    }
    const int status = TunlClose(m_handle);
    // Dropped even when the close failed, so a second Close, or the destructor, does not touch it
    // again.
    m_handle = nullptr;
    m_closeTheHandle = false;
    m_status = static_cast<uint32_t>(status);
    return status;
}

} // namespace TUNL
