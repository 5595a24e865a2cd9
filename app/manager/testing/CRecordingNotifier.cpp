/*
 * Stores each message under the lock, then runs a copy of the hook after releasing it, so a hook
 * may call back into this notifier without deadlock.
 */
#include "app/manager/testing/CRecordingNotifier.h"

void CRecordingNotifier::ShowMessage(const std::u16string& text)
{
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_messages.push_back(text);
        hook = m_hook;
    }
    if (hook)
        hook();
}

std::vector<std::u16string> CRecordingNotifier::Messages() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_messages;
}

void CRecordingNotifier::SetHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_hook = std::move(hook);
}
