#pragma once
// Numbers typed by the operator into dialog fields.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A plain decimal read: leading blanks, an optional sign, the digits up to the first other
// character; saturates at the 32-bit ends; text without digits gives 0.
int32_t ParseTypedInt(std::u16string_view text);

// A validated integer field: the whole text (blanks around it allowed) must be one integer
// within [min, max].
struct IntFieldCheck {
    std::optional<int32_t> value;
    std::u16string message;  // what the operator is told when there is no value
};
IntFieldCheck CheckIntField(std::u16string_view text, int32_t min, int32_t max);

// The port fields: a typed number (non-numbers read 0) that must lie in 0..65535.
std::optional<uint16_t> ParsePortText(std::u16string_view text);
