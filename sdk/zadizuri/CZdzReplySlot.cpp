/*
 * Passes one reply from the thread that receives it to the thread that asked. The asker arms the
 * slot with Expect, then blocks in Wait until Offer stores a match, Fail is called or time runs
 * out. Expect has to precede the request, or a quick reply is refused.
 */
#include "sdk/zadizuri/CZdzReplySlot.h"

#include <chrono>

void CZdzReplySlot::Expect(uint8_t command, int type)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_armed = true;
    m_done = false;
    m_command = command;
    m_type = type;
    m_message.clear();
}

bool CZdzReplySlot::Offer(uint8_t command, int type, const uint8_t* message, int length)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // After the first match m_done refuses further ones, so a duplicate cannot overwrite it.
        if (!m_armed || m_done || command != m_command || (m_type != kAnyType && type != m_type))
            return false;
        m_message.assign(message, message + length);
        m_done = true;
    }
    m_changed.notify_all();
    return true;
}

bool CZdzReplySlot::Wait(int waitMs, std::vector<uint8_t>* message)
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait_for(lock, std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs), [&] { return m_done || m_failed; });
    const bool ok = m_done; // a reply that came before the loss is still the answer
    if (ok && message)
        message->swap(m_message);
    // Disarmed even after a time-out, so a late reply is refused; m_failed stays set.
    m_armed = false;
    m_done = false;
    m_message.clear();
    return ok;
}

void CZdzReplySlot::Fail()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_failed = true;
    }
    m_changed.notify_all();
}
