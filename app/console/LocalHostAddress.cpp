/*
 * Asks a short-lived network object for the local IP and widens the text; a nonzero result gives
 * an empty string.
 */
#include "app/console/LocalHostAddress.h"

#include "app/console/ConsoleTexts.h"
#include "net/TPObject.h"

std::u16string LocalHostAddress()
{
    NET_TOOL::TPObject probe(nullptr);
    char text[64] = {};
    if (probe.GetLocalIP(text) != 0)
        return {};
    return AsciiToU16(text);
}
