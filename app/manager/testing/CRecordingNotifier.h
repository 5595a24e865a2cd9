#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/manager/INotifier.h"

// Records every message; an optional hook runs inside each call, as a modal box's own
// message loop would run other handlers meanwhile.
class CRecordingNotifier : public INotifier {
public:
    void ShowMessage(const std::u16string& text) override;

    std::vector<std::u16string> Messages() const;
    void SetHook(std::function<void()> hook);

private:
    mutable std::mutex m_lock;
    std::vector<std::u16string> m_messages;
    std::function<void()> m_hook;
};
