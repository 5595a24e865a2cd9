#pragma once
// The notifier when no window can show a box: one line on stderr, and the same line to
// the footprint log through the given writer (none: stderr only).
#include "app/manager/INotifier.h"

#include <functional>
#include <string>

class CStderrNotifier : public INotifier {
public:
    using LineWriter = std::function<void(const std::string& utf8Line)>;
    explicit CStderrNotifier(LineWriter footprint = {});
    void ShowMessage(const std::u16string& text) override;

private:
    LineWriter m_footprint;
};
