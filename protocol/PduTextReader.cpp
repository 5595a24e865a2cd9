/*
 * Looks up key lines in a received text message without copying them. The constructor writes the
 * NULs and then takes a view of the body; the Read methods go through Find on that view. The view
 * points into the caller's buffer, so the buffer must outlive the reader and the values Find hands
 * out.
 */
#include "protocol/PduTextReader.h"

#include <cstring>

#include "protocol/PduHeader.h"
#include "protocol/PduText.h"
#include "protocol/TextTools.h"

void PduTextReader::TerminateInPlace(unsigned char* message, int length)
{
    if (!message)
        return;
    if (length >= 1)
        message[length - 1] = 0;
    if (length >= 2)
        message[length - 2] = 0;
}

std::string_view PduTextReader::TextOf(const unsigned char* message, int length)
{
    if (!message || length <= PduHeader::kSize)
        return {};
    const char* text = reinterpret_cast<const char*>(message + PduHeader::kSize);
    return std::string_view(text, strnlen(text, size_t(length - PduHeader::kSize)));
}

PduTextReader::PduTextReader(unsigned char* message, int length)
{
    // This must run before TextOf. A body of A:1 CR LF CR LF then reads as A:1 CR LF, so the last
    // value still has the line end that Find needs.
    TerminateInPlace(message, length);
    text_ = TextOf(message, length);
}

bool PduTextReader::Find(const char* key, std::string_view* value, int valueSize) const
{
    // Same rule as GetKeyValue with a valueSize buffer, without the copy.
    const size_t keyAt = text_.find(key);
    if (keyAt == std::string_view::npos)
        return false;
    const size_t valueAt = keyAt + std::strlen(key);
    const size_t endAt = text_.find("\r\n", valueAt);
    if (endAt == std::string_view::npos)
        return false;
    // One byte is kept for a NUL: with the default 64, a value of 63 characters passes and one of
    // 64 fails.
    if (endAt - valueAt >= size_t(valueSize))
        return false;
    *value = text_.substr(valueAt, endAt - valueAt);
    return true;
}

bool PduTextReader::ReadInt(const char* key, int32_t* out) const
{
    std::string_view value;
    if (!Find(key, &value))
        return false;
    *out = ParseDecimal(value);
    return true;
}

bool PduTextReader::ReadFaultCode(int32_t* result) const
{
    std::string_view word;
    if (!Find("FaultCode:", &word))
        return false;
    *result = FaultCodeFromWord(word);
    return true;
}

bool PduTextReader::ReadText(const char* key, char* field, size_t fieldSize) const
{
    std::string_view value;
    // Find's default limit applies too, so even a larger field receives at most 63 characters.
    if (!Find(key, &value) || value.size() >= fieldSize)
        return false;
    std::memcpy(field, value.data(), value.size());
    std::memset(field + value.size(), 0, fieldSize - value.size());
    return true;
}
