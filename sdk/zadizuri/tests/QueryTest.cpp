/*
 * Runs the SDK's query calls against a real device and checks the answers byte by byte where it
 * matters. The good path is repeated for three device sizes, because the channel count travels in
 * a single byte and the later steps depend on the count as seen there. The bad path changes one
 * argument after another and expects 0. Guard bytes behind the buffers show whether a call wrote
 * more than it was allowed to.
 */
#include "SdkTestSupport.h"

#include "sdk/darezozerir/Darezozerir.h"

namespace {

constexpr int kWait = 5000;

class QueryTest : public SdkTest, public ::testing::WithParamInterface<int> {};

// A buffer with a guard after the part the call may write.
struct Guarded {
    // Both initialisers read the parameter, not the member of the same name, which is set only
    // after bytes. The 16 extra bytes are the guard.
    explicit Guarded(size_t size) : bytes(size + 16, 0xEE), size(size) {}
    // Looks at everything from size to the end, so lowering size afterwards widens the guarded
    // part.
    bool GuardIntact() const
    {
        for (size_t i = size; i < bytes.size(); ++i)
            if (bytes[i] != 0xEE)
                return false;
        return true;
    }
    std::vector<uint8_t> bytes;
    size_t size;
};

} // namespace

TEST_P(QueryTest, AnswersTheQueriesTheChannelListNeeds)
{
    const int channels = GetParam();
    RunningDevice device(channels);
    int32_t login = LoginTo(device);

    Guarded info(ZDZ_QUERY_INFO_SIZE);
    int infoLength = 0;
    ASSERT_EQ(ZdzQueryInfo(login, ZDZ_QUERY_PROTOCOL, reinterpret_cast<char*>(info.bytes.data()), int(info.size),
                           &infoLength, kWait),
              1);
    EXPECT_EQ(infoLength, ZDZ_QUERY_INFO_SIZE);
    EXPECT_STREQ(reinterpret_cast<char*>(info.bytes.data()), "DefaultQuery:1:DQuery");
    EXPECT_EQ(info.bytes[120], 0); // not a JSON-protocol device
    EXPECT_TRUE(info.GuardIntact());

    Guarded record(ZDZ_DEVICE_CONFIG_SIZE);
    uint32_t length = 0;
    ASSERT_EQ(ZdzGetConfig(login, ZDZ_CONFIG_DEVICE, 0, record.bytes.data(), uint32_t(record.size), &length, kWait), 1);
    EXPECT_EQ(length, uint32_t(ZDZ_DEVICE_CONFIG_SIZE));
    EXPECT_EQ(record.bytes[181], uint8_t(channels)); // 300 is seen as 44
    EXPECT_TRUE(record.GuardIntact());

    // The buffer must fit the count the SDK has seen: for 300 channels that is 300 - 256 = 44
    // entries, not 300.
    const int seen = channels % 256;
    Guarded names(size_t(seen) * ZDZ_CHANNEL_ENTRY_SIZE);
    ASSERT_EQ(ZdzGetConfig(login, ZDZ_CONFIG_CHANNELS, -1, names.bytes.data(), uint32_t(names.size), &length, kWait),
              1);
    EXPECT_EQ(length, names.size);
    // Checks the first and last entry, 0 and 43 for the largest device. Each name begins 4 bytes
    // into its entry.
    for (int i : {0, seen - 1})
        EXPECT_STREQ(reinterpret_cast<char*>(names.bytes.data() + size_t(i) * ZDZ_CHANNEL_ENTRY_SIZE + 4),
                     ("Channel" + std::to_string(i)).c_str());
    EXPECT_TRUE(names.GuardIntact());

    std::vector<char> text(32768);
    int ignored = 0;
    // Channel 3 is the last one of the smallest device, so it exists in all three. The text is
    // then parsed into a record to prove that the two libraries fit together.
    ASSERT_EQ(ZdzGetConfigText(login, "Encode", 3, text.data(), uint32_t(text.size()), &ignored, kWait), 1);
    std::vector<uint8_t> parsed(DRZ_ENCODE_RECORD_SIZE);
    ASSERT_EQ(DrzParseText("Encode", text.data(), parsed.data(), uint32_t(parsed.size()), &ignored), 1);
    EXPECT_STREQ(reinterpret_cast<char*>(parsed.data() + 4), "Channel3");
}

INSTANTIATE_TEST_SUITE_P(Devices, QueryTest, ::testing::Values(4, 40, 300));

class BadQueryTest : public SdkTest {};

TEST_F(BadQueryTest, RefusesWrongTypesCommandsNamesSizesAndChannels)
{
    RunningDevice device(4);
    int32_t login = LoginTo(device);
    Guarded buffer(4096);
    buffer.size = 0; // nothing may be written at all
    char* text = reinterpret_cast<char*>(buffer.bytes.data());
    uint32_t length = 0;
    int returned = 0;
    EXPECT_EQ(ZdzQueryInfo(login, 25, text, ZDZ_QUERY_INFO_SIZE, &returned, kWait), 0);
    EXPECT_EQ(ZdzQueryInfo(login, ZDZ_QUERY_PROTOCOL, text, 1024, &returned, kWait), 0);
    EXPECT_EQ(ZdzGetConfig(login, 2, 0, text, 212, &length, kWait), 0);
    EXPECT_EQ(ZdzGetConfig(login, ZDZ_CONFIG_DEVICE, 0, text, 200, &length, kWait), 0);
    // 341 is one byte more than a 340-byte entry and so no whole number of entries. The next call
    // passes whole entries, but five of them for four channels.
    EXPECT_EQ(ZdzGetConfig(login, ZDZ_CONFIG_CHANNELS, -1, text, 341, &length, kWait), 0);
    EXPECT_EQ(ZdzGetConfig(login, ZDZ_CONFIG_CHANNELS, -1, text, 5 * 340, &length, kWait), 0); // 4 channels
    EXPECT_EQ(ZdzGetConfigText(login, "Decode", 0, text, 4096, &returned, kWait), 0);
    EXPECT_EQ(ZdzGetConfigText(login, "Encode", 4, text, 4096, &returned, kWait), 0);
    EXPECT_EQ(ZdzGetConfigText(login, "Encode", -1, text, 4096, &returned, kWait), 0);
    EXPECT_EQ(ZdzGetConfigText(login, nullptr, 0, text, 4096, &returned, kWait), 0);
    EXPECT_TRUE(buffer.GuardIntact());
    // A text buffer too short for the text: nothing past it.
    Guarded shortText(20);
    // The answer does not fit into 20 bytes; the call must fail and leave the guard alone.
    EXPECT_EQ(ZdzGetConfigText(login, "Encode", 0, reinterpret_cast<char*>(shortText.bytes.data()), 20, &returned,
                               kWait),
              0);
    EXPECT_TRUE(shortText.GuardIntact());
    // No channel at all is a valid, empty answer.
    EXPECT_EQ(ZdzGetConfig(login, ZDZ_CONFIG_CHANNELS, -1, nullptr, 0, &length, kWait), 1);
    EXPECT_EQ(length, 0u);
}
