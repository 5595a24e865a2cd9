/*
 * Runs the writer and the parser of the "Encode" text against each other, then checks that refused
 * input leaves the caller's record untouched. Names pass through Format and DrzParseText and are
 * read back from the record.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/EncodeText.h"
#include "sdk/darezozerir/Darezozerir.h"

namespace {

// Returns a marker text on failure, so the failed comparison itself tells which half went wrong.
std::string NameAfterRoundTrip(const std::string& name)
{
    std::vector<char> text(EncodeText::kMaxText);
    if (EncodeText::Format(text.data(), text.size(), 5, name) < 0)
        return "<format failed>";
    std::vector<uint8_t> record(DRZ_ENCODE_RECORD_SIZE, 0xEE);
    int written = 0;
    if (DrzParseText("Encode", text.data(), record.data(), uint32_t(record.size()), &written) != 1)
        return "<parse failed>";
    return reinterpret_cast<char*>(record.data() + 4);
}

} // namespace

TEST(DrzParseText, ReadsTheChannelNameTheNetworkSdkWrote)
{
    // The 64-byte field holds 63 bytes and a NUL: this name just fits, and one more character is
    // dropped.
    const std::string sixtyThree(63, 'a');
    // The cut at 63 lands on a continuation byte, so CopyName backs off to 62 and drops the whole
    // character.
    const std::string cutInUtf8 = std::string(62, 'b') + "\xE4\xB8\xAD"; // a 3-byte character at 62-64
    // A line break inside a name must not add a line to the text, so "Gate\r\nName:Other" arrives
    // as "Gate".
    struct Row {
        std::string name, expected;
    } rows[] = {
        {"Channel5", "Channel5"},
        {"", ""},
        {"摄像机 1", "摄像机 1"},
        {sixtyThree, sixtyThree},
        {sixtyThree + "z", sixtyThree},
        {cutInUtf8, std::string(62, 'b')},
        {"Gate\r\nName:Other", "Gate"},
        {"tab\there", "tab"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(NameAfterRoundTrip(row.name), row.expected);
    }
}

TEST(DrzParseText, RefusesOtherNamesTextsAndShortRecords)
{
    char text[256];
    ASSERT_GT(EncodeText::Format(text, sizeof text, 1, "Channel1"), 0);
    // The 0xEE fill and 8 spare bytes reveal a write by a refused call or one past the record's
    // end.
    std::vector<uint8_t> record(DRZ_ENCODE_RECORD_SIZE + 8, 0xEE);
    int written = 0;
    EXPECT_EQ(DrzParseText("Decode", text, record.data(), DRZ_ENCODE_RECORD_SIZE, &written), 0);
    EXPECT_EQ(DrzParseText(nullptr, text, record.data(), DRZ_ENCODE_RECORD_SIZE, &written), 0);
    EXPECT_EQ(DrzParseText("Encode", nullptr, record.data(), DRZ_ENCODE_RECORD_SIZE, &written), 0);
    EXPECT_EQ(DrzParseText("Encode", "Name:Encode\r\nChannel:1\r\n\r\n", record.data(), DRZ_ENCODE_RECORD_SIZE, &written),
              0);
    EXPECT_EQ(DrzParseText("Encode", "Name:Other\r\nChannelName:x\r\n\r\n", record.data(), DRZ_ENCODE_RECORD_SIZE,
                           &written),
              0);
    // One byte too small is refused outright, not filled in part.
    EXPECT_EQ(DrzParseText("Encode", text, record.data(), DRZ_ENCODE_RECORD_SIZE - 1, &written), 0);
    for (uint8_t b : record)
        ASSERT_EQ(b, 0xEE);
    ASSERT_EQ(DrzParseText("Encode", text, record.data(), DRZ_ENCODE_RECORD_SIZE, &written), 1);
    EXPECT_EQ(written, DRZ_ENCODE_RECORD_SIZE);
    EXPECT_EQ(record[0], 1);
    EXPECT_EQ(record[DRZ_ENCODE_RECORD_SIZE], 0xEE); // nothing past the record
}
