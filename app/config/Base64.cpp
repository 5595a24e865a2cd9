/*
 * Decodes padded base64 in one pass. The padding is counted and checked against the length first;
 * then a table built at compile time turns each character into six bits, and full bytes are taken
 * from the top of a small accumulator. Bad input gives nullopt, empty text an empty vector.
 */
#include "app/config/Base64.h"

#include <array>
#include <cstdint>

namespace {

constexpr uint8_t kInvalid = 0xFF;

constexpr std::array<uint8_t, 128> MakeTable()
{
    std::array<uint8_t, 128> table{};
    table.fill(kInvalid);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (uint8_t i = 0; i < 64; ++i)
        table[size_t(alphabet[i])] = i;
    return table;
}

constexpr std::array<uint8_t, 128> kTable = MakeTable();

uint8_t Sextet(char16_t c) { return c < 128 ? kTable[c] : kInvalid; }

} // namespace

std::optional<std::vector<unsigned char>> DecodeBase64(XmlStringView text)
{
    size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == u'=')
        ++padding;
    const size_t data = text.size() - padding;
    // A last group of two characters carries one byte and wants "==", of three two and "=".
    static constexpr size_t kPaddingFor[4] = {0, 3, 2, 1};
    // A remainder of one asks for 3, more than the loop above counts, so such text is always
    // refused.
    if (kPaddingFor[data % 4] != padding)
        return std::nullopt;
    std::vector<unsigned char> out;
    out.reserve(data / 4 * 3 + 2);
    uint32_t bits = 0;
    int count = 0;
    for (size_t i = 0; i < data; ++i) {
        const uint8_t sextet = Sextet(text[i]);
        if (sextet == kInvalid)
            return std::nullopt;
        bits = (bits << 6) | sextet;
        count += 6;
        if (count >= 8) {
            count -= 8;
            // After two characters count goes from 12 to 4: bits >> 4 is the byte, and the mask
            // keeps the 4 low bits.
            out.push_back(static_cast<unsigned char>(bits >> count));
            bits &= (1u << count) - 1;
        }
    }
    if (bits != 0) // the bits left over are part of no byte and must be zero
        return std::nullopt;
    return out;
}
