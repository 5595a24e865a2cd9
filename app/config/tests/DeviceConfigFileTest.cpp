/*
 * Parses small XML documents into the device block and compares the entire block, as hex, with the
 * bytes expected at each offset. A value written in the wrong place or width therefore shows up
 * even where the test names no field. Most documents are built in memory and go through Parse,
 * while the file tests call LoadDeviceConfigFile on a temporary or the shipped file. The returned
 * result is tested apart from the bytes, because it follows a rule of its own.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/config/DeviceConfigFile.h"
#include "app/config/QVXML.h"
#include "XmlTestUtil.h"

namespace {

// Returns the block whatever the parser's result was, and hands the result out only on request. A
// document that cannot be read is reported as a failure, and the block then keeps its initial
// state.
DeviceConfigBlock Parse(const std::string& document, bool* result = nullptr)
{
    DeviceConfigBlock block;
    auto root = LoadXmlFromBuffer(document.size(), reinterpret_cast<const uint8_t*>(document.data()));
    EXPECT_TRUE(root) << document;
    const bool ok = root && ParseDeviceConfigRoot(*root, block);
    if (result)
        *result = ok;
    return block;
}

std::string NewConfig(const std::string& inner) { return "<r><newConfig>" + inner + "</newConfig></r>"; }

std::string Hex(const uint8_t* bytes, size_t size)
{
    std::string out;
    // Two hex digits and the terminating null that snprintf writes.
    char two[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

// Multi-byte numbers are written low byte first, as they lie in the block: 513 is 0x0201 and
// appears as 0102.
struct Case {
    const char* what;
    std::string document;
    // (offset, expected bytes as hex) pairs; every other byte must be 0
    std::vector<std::pair<int, std::string>> bytes;
};

} // namespace

TEST(DeviceConfigFile, FieldsLandAtTheirOffsetsInTheirWidth)
{
    // Values are cut to the field's width: 300 is 0x12c and leaves 2c in a byte, and 70000 is
    // 0x11170 and leaves 7011 in a word. A dword stops at the largest signed value instead.
    // ImgQlty shares its byte with a flag, so 200, or 0xc8, keeps only bits 0 to 6 and gives 48,
    // and quality 5 with the flag set gives 85.
    const std::vector<Case> cases = {
        {"CapVersion takes first characters", NewConfig("<CapVersion>1,2,3</CapVersion>"), {{0, "313233"}}},
        {"commas at the ends and runs count once", NewConfig("<CapVersion>,,A</CapVersion>"), {{0, "41"}}},
        {"blanks belong to the tokens", NewConfig("<CapVersion>a, b</CapVersion>"), {{0, "6120"}}},
        {"tokens beyond the array are ignored", NewConfig("<CapVersion>1,2,3,4,5,6,7,8,9</CapVersion>"),
         {{0, "3132333435363738"}}},
        {"alignres one number", NewConfig("<alignres>4</alignres>"), {{58, "04"}}},
        {"alignres ignores a third", NewConfig("<alignres>4,5,6</alignres>"), {{58, "0405"}}},
        {"AssiCompression numbers", NewConfig("<AssiCompression>1,2,300</AssiCompression>"), {{140, "01022c"}}},
        {"a byte keeps the low 8 bits", NewConfig("<Volume>300</Volume>"), {{134, "2c"}}},
        {"a word keeps the low 16 bits", NewConfig("<MainOption><usBitRate>70000</usBitRate></MainOption>"),
         {{14, "7011"}, {22, "7011"}, {30, "7011"}}},
        {"one MainOption fills all three", NewConfig("<MainOption><Frames>25</Frames></MainOption>"),
         {{11, "19"}, {19, "19"}, {27, "19"}}},
        {"ImgQlty sets bits 0-6", NewConfig("<AssiOption><ImgQlty>200</ImgQlty></AssiOption>"),
         {{34, "48"}, {42, "48"}, {50, "48"}}},
        {"ImgQltyType 1 sets bit 7 and keeps the quality",
         NewConfig("<SnapOption><ImgQlty>5</ImgQlty><ImgQltyType>1</ImgQltyType></SnapOption>"),
         {{118, "85"}, {126, "85"}}},
        {"ImgQltyType 2 clears bit 7",
         NewConfig("<SnapOption><ImgQltyType>1</ImgQltyType><ImgQltyType>2</ImgQltyType></SnapOption>"), {}},
        {"Cover with only left", NewConfig("<Cover><left>-2</left></Cover>"), {{60, "feffffff"}}},
        {"TitleOsd fields", NewConfig("<ChannelTitle><TitlebgRGBA>-1</TitlebgRGBA><TitleBottom>258</TitleBottom>"
                                      "<ExtFuncMask>9</ExtFuncMask></ChannelTitle>"),
         {{100, "ffffffff"}, {110, "0201"}, {113, "09"}}},
        {"a dword saturates", NewConfig("<TrigPicIntervalSecond>4294967295</TrigPicIntervalSecond>"),
         {{144, "ffffff7f"}}},
        {"a dword of -1", NewConfig("<TrigPicIntervalSecond>-1</TrigPicIntervalSecond>"), {{144, "ffffffff"}}},
        {"not a number gives 0, leading blanks and a sign are read",
         NewConfig("<Noise>x</Noise><Mode> +7z</Mode><PicTimeInterval>513</PicTimeInterval>"),
         {{132, "0102"}, {137, "07"}}},
        {"names in any case, root of any name",
         "<Whatever><NEWCONFIG><volume>3</volume></NEWCONFIG><ClrConfig><colorversion>9</colorversion>"
         "</ClrConfig></Whatever>",
         {{134, "03"}, {180, "39"}}},
        {"one Color fills both sectors",
         "<r><clrConfig><Color><Sector><EndHour>23</EndHour><State>1</State></Sector><Gamma>50</Gamma>"
         "</Color></clrConfig></r>",
         {{191, "17"}, {194, "01"}, {201, "32"}, {207, "17"}, {210, "01"}, {217, "32"}}},
        {"a repeated part overwrites only what it names",
         "<r><newConfig><Volume>1</Volume><Noise>2</Noise></newConfig><newConfig><Noise>3</Noise></newConfig></r>",
         {{134, "01"}, {136, "03"}}},
        {"unknown elements are ignored", NewConfig("<Other>5</Other><Volume>1</Volume>"), {{134, "01"}}},
    };
    for (const Case& c : cases) {
        const DeviceConfigBlock block = Parse(c.document);
        // Starts with every byte as 00, so each case lists only what it changes.
        std::string expected(DeviceConfigBlock::kSize * 2, '0');
        for (const auto& [offset, hex] : c.bytes)
            expected.replace(size_t(offset) * 2, hex.size(), hex);
        EXPECT_EQ(Hex(block.bytes, DeviceConfigBlock::kSize), expected) << c.what;
    }
}

TEST(DeviceConfigFile, ResultIsThatOfTheLastPartsLastElement)
{
    struct Row {
        std::string document;
        bool result;
    };
    // Order decides. A Cover with no known child gives false when it comes after Volume and true
    // when Volume follows it. In the same way an empty clrConfig after a filled newConfig gives
    // false, and before it true.
    const std::vector<Row> rows = {
        {"<r/>", false},
        {"<r><other/></r>", false},
        {NewConfig(""), false},
        {NewConfig("<Volume>1</Volume>"), true},
        {NewConfig("<Volume>1</Volume><Cover><x/></Cover>"), false},
        {NewConfig("<Cover><x/></Cover><Volume>1</Volume>"), true},
        {NewConfig("<Cover><top>1</top></Cover>"), true},
        {NewConfig("<Volume>1</Volume>") + "", true},
        {"<r><newConfig><Volume>1</Volume></newConfig><clrConfig/></r>", false},
        {"<r><clrConfig/><newConfig><Volume>1</Volume></newConfig></r>", true},
    };
    for (const Row& row : rows) {
        // Starts as the opposite of the expected value, so the check fails if Parse does not store
        // a result.
        bool result = !row.result;
        Parse(row.document, &result);
        EXPECT_EQ(result, row.result) << row.document;
    }
}

TEST(DeviceConfigFile, NoFileOrABadOneLeavesZeros)
{
    TempFolder folder;
    // The same block goes through all three failing loads, so a byte written by one of them would
    // still be there in the final comparison.
    DeviceConfigBlock block;
    EXPECT_FALSE(LoadDeviceConfigFile(folder.path() / "missing.xml", block));
    // The root is left unclosed, so the valid Volume before the error must not reach the block.
    // The temporary stream closes at the end of this statement, before the file is loaded.
    std::ofstream(folder.path() / "bad.xml") << "<r><newConfig><Volume>1</Volume></newConfig>";
    EXPECT_FALSE(LoadDeviceConfigFile(folder.path() / "bad.xml", block));
    // A folder can exist and still not be read as a file, and has to fail like a missing one.
    EXPECT_FALSE(LoadDeviceConfigFile(folder.path(), block));
    EXPECT_EQ(Hex(block.bytes, DeviceConfigBlock::kSize), std::string(DeviceConfigBlock::kSize * 2, '0'));
}

TEST(DeviceConfigFile, ShippedFileFillsTheBlock)
{
    DeviceConfigBlock block;
    ASSERT_TRUE(LoadDeviceConfigFile(TW_SHIPPED_DEVICE_CONFIG, block));
    // The pieces join without separators, so each group must keep its exact length or everything
    // after it shifts. The first MainOption starts at offset 8: its fourth byte, 19 at offset 11,
    // is 25 frames, and its last two, 0008 at offset 14, are a bit rate of 2048.
    const std::string expected =
        // CapVersion, MainOption x3, AssiOption x3
        "3230303030303030" "0701041901320008" "0701041901320008" "0701041901320008"
        "0101031901320002" "0101031901320002" "0101031901320002"
        // Compression, reserved, alignres, Cover
        "00000000" "00000000000000000000000000000000"
        // TimeTitle, ChannelTitle
        "ffffff0000000000100010009001300001000000" "ffffff000000000010000802900128020100" "0000"
        // SnapOption x2, PicTimeInterval, Volume..H264Profile, AssiCompression, PicIntervalHour
        "0700040100000000" "0700040100000000" "0100" "320000000001" "000000" "00"
        // TrigPicIntervalSecond, reserved 32
        "01000000" "0000000000000000000000000000000000000000000000000000000000000000"
        // ColorVersion, Color x2
        "3130303030303030" "000000173b3b0100" "3232323232320000" "000000173b3b0100" "3232323232320000";
    EXPECT_EQ(Hex(block.bytes, DeviceConfigBlock::kSize), expected);
}

TEST(DeviceConfigFile, SplitStringDropsEmptyTokens)
{
    // Only the given separator splits, so the blank inside the second token stays, and separators
    // at the ends or side by side add no tokens.
    EXPECT_EQ(SplitString(u",a,,b c,", u','), (std::vector<XmlString>{u"a", u"b c"}));
    EXPECT_TRUE(SplitString(u"", u',').empty());
    EXPECT_TRUE(SplitString(u",,,", u',').empty());
}
