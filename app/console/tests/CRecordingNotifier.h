#pragma once
// A notifier that keeps every message, in order.
#include "app/console/INotifier.h"

#include <string>
#include <vector>

class CRecordingNotifier : public INotifier {
public:
    void Notify(std::u16string_view text) override { texts.emplace_back(text); }
    std::vector<std::u16string> texts;
};
