/*
 * Scans the start of an ini file for one key and returns the first match after the password
 * protector has opened it, or a built-in default.
 */
#include "app/console/ConsoleSettings.h"

#include "app/config/CPasswordProtector.h"
#include "app/console/Utf8Text.h"

#include <fstream>

std::u16string ReadDefaultCredential(const std::filesystem::path& dataFolder, CPasswordProtector& passwords)
{
    std::ifstream in(dataFolder / "Console.ini");
    std::string line;
    constexpr std::string_view kKey = "DefaultCredential=";
    for (int lines = 0; lines < 1000 && std::getline(in, line); ++lines) {
        // getline removes only the line feed, so a CRLF file would leave a carriage return in the
        // credential.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The key must start the line in this exact case; an empty value still goes to Open, not
        // to the default.
        if (line.compare(0, kKey.size(), kKey) == 0)
            return passwords.Open(Utf8ToU16(line.substr(kKey.size())), u"Console.ini");
    }
    // A missing file also ends here, because the first getline fails.
    return u"vezod";
}
