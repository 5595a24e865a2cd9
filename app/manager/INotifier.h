#pragma once
#include <string>

// Tells the operator something in a box with an OK button. The manager calls it with
// none of its locks held; it may block until the operator answers.
class INotifier {
public:
    virtual ~INotifier() = default;
    virtual void ShowMessage(const std::u16string& text) = 0;
};
