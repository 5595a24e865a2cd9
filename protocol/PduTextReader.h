#pragma once
// Reads the key-value lines of a received text message. The constructor writes NUL over
// the message's last two bytes (the closing CR LF) and takes the text from byte 32 to its
// first NUL, never beyond the message: a text message with an empty or one-byte body, or
// a 32-byte one, reads as an empty text.
#include <cstddef>
#include <cstdint>
#include <string_view>

class PduTextReader {
public:
    static constexpr int kValueSize = 64;
    static constexpr int kTimeValueSize = 256;

    PduTextReader(unsigned char* message, int length);

    std::string_view Text() const { return text_; }

    // The value of `key` (key word with its colon, matched exactly) when it is present,
    // ended by CR LF and shorter than valueSize; `value` then views it inside the message.
    bool Find(const char* key, std::string_view* value, int valueSize = kValueSize) const;
    // A present number sets *out; a missing one leaves it.
    bool ReadInt(const char* key, int32_t* out) const;
    // A present FaultCode word sets *result to its number; a missing one leaves it.
    bool ReadFaultCode(int32_t* result) const;
    // A present text that fits fieldSize with its NUL is copied; otherwise the field stays.
    bool ReadText(const char* key, char* field, size_t fieldSize) const;

    // Makes the text view without touching the message: for the classifier, which has
    // written the NULs itself.
    static std::string_view TextOf(const unsigned char* message, int length);
    static void TerminateInPlace(unsigned char* message, int length);

private:
    std::string_view text_;
};
