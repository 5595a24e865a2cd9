#pragma once
#include <string>

// The host's first IPv4 address as text ("%d.%d.%d.%d"), empty when it has none; the
// default address of the device configuration and add-device-source dialogs.
std::u16string LocalHostAddress();
