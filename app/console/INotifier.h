#pragma once
// Where the console's messages to the operator go: an OK box on screen, a line on stderr
// without one, a recorder in tests. Called on the UI thread only.
#include <string_view>

class INotifier {
public:
    virtual ~INotifier() = default;
    virtual void Notify(std::u16string_view text) = 0;
};
