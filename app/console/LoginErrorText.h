#pragma once
#include <string>

// What the add-device-source dialog shows for a refused login's error code (1 to 10);
// any other code gives an empty text.
std::u16string GetLoginErrorText(int code);
