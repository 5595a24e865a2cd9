/*
 * Hands media blocks to the user's callback while another thread may stop the play. Deliver and
 * Stop meet at one lock: whichever takes it first decides whether the callback starts or is
 * refused. A stopped play never starts again.
 */
#include "sdk/zadizuri/CZdzPlay.h"

CZdzPlay::CZdzPlay(int32_t handle, int channel, std::weak_ptr<CZdzLogin> login)
    : m_handle(handle), m_channel(channel), m_login(std::move(login))
{
}

bool CZdzPlay::SetCallback(ZdzRealDataCallback callback, uintptr_t user)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_stopped)
        return false;
    // Set as a pair under the lock, so Deliver never calls one function with another's user value.
    m_callback = callback;
    m_user = user;
    return true;
}

void CZdzPlay::Deliver(const uint8_t* data, size_t length)
{
    ZdzRealDataCallback callback;
    uintptr_t user;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_stopped || !m_callback)
            return;
        callback = m_callback;
        user = m_user;
        m_inCallback = true;
        m_callbackThread = std::this_thread::get_id();
    }
    // No lock held: the callback may stop this play or any other.
    callback(m_handle, 0, data, uint32_t(length), 0, user);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_inCallback = false;
    }
    m_idle.notify_all();
}

bool CZdzPlay::Stop()
{
    std::unique_lock<std::mutex> lock(m_lock);
    const bool stopped = !m_stopped;
    m_stopped = true;
    // Inside the play's own callback this returns at once, as waiting for itself would never end.
    m_idle.wait(lock, [&] { return !m_inCallback || m_callbackThread == std::this_thread::get_id(); });
    return stopped;
}
