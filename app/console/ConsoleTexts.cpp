#include "app/console/ConsoleTexts.h"

// Each char becomes one UTF-16 unit with no decoding, so multi-byte UTF-8 would come out garbled.
std::u16string AsciiToU16(std::string_view ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

// For example, 0 and 9 give "Please enter an integer between 0 and 9."
std::u16string IntegerRangeText(int32_t min, int32_t max)
{
    return u"Please enter an integer between " + AsciiToU16(std::to_string(min)) + u" and " +
           AsciiToU16(std::to_string(max)) + u".";
}
