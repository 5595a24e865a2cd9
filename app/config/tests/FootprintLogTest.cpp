/*
 * Writes footprint logs into temporary folders and compares the resulting files byte for byte.
 * Each log is given a clock with a fixed time, which makes both the file name and the prefix of
 * the lines predictable. The tests also cover a folder that cannot be used, writes after closing,
 * several threads on one log, and the helper that creates a chain of folders.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "app/config/FileTools.h"
#include "ConfigFixture.h"

TEST(FootprintLog, NamesAndLinesWithoutLeadingZeros)
{
    TempFolder folder;
    CFootprintLog log(folder.path(), [] { return FixedTime(2024, 3, 5, 9, 7, 2); });
    // The parts are joined without padding: 2024, 3 and 5 give 202435, and 9, 7 and 2 give 972.
    EXPECT_EQ(log.FilePath(), folder.path() / "Log" / "Footprint" / "202435-972.log");
    log.WriteLog(u"abc");
    log.WriteLog(u"通道0");
    EXPECT_EQ(ReadBytes(log.FilePath()), "2024/3/5-9:7:2 abc\r\n2024/3/5-9:7:2 通道0\r\n");
}

TEST(FootprintLog, ACollidingNameReplacesTheEarlierFile)
{
    TempFolder folder;
    // 2024-1-11 1:02:03 and 2024-11-1 1:02:03 are both "2024111-123.log".
    {
        CFootprintLog first(folder.path(), [] { return FixedTime(2024, 1, 11, 1, 2, 3); });
        first.WriteLog(u"first run");
    }
    CFootprintLog second(folder.path(), [] { return FixedTime(2024, 11, 1, 1, 2, 3); });
    second.WriteLog(u"second");
    EXPECT_EQ(second.FilePath().filename(), "2024111-123.log");
    EXPECT_EQ(ReadBytes(second.FilePath()), "2024/11/1-1:2:3 second\r\n");
}

TEST(FootprintLog, UnusableFolderWritesNothingAndFailsNothing)
{
    TempFolder folder;
    // A regular file stands where the base folder should be, so no log folder can be created
    // beneath it.
    WriteBytes(folder.path() / "base", "a regular file");
    CFootprintLog log(folder.path() / "base", [] { return FixedTime(2024, 3, 5, 9, 7, 2); });
    EXPECT_FALSE(log.IsOpen());
    log.WriteLog(u"nowhere");
    EXPECT_EQ(ReadBytes(folder.path() / "base"), "a regular file");
}

TEST(FootprintLog, WritesAfterClosingDoNothing)
{
    TempFolder folder;
    CFootprintLog log(folder.path(), [] { return FixedTime(2024, 3, 5, 9, 7, 2); });
    log.WriteLog(u"before");
    log.Close();
    log.WriteLog(u"after");
    EXPECT_EQ(ReadBytes(log.FilePath()), "2024/3/5-9:7:2 before\r\n");
}

TEST(FootprintLog, ConcurrentLinesStayWhole)
{
    TempFolder folder;
    CFootprintLog log(folder.path(), [] { return FixedTime(2024, 3, 5, 9, 7, 2); });
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&log, t] {
            // Each thread writes its own letter, so text mixed from two threads can be told from a
            // whole line.
            const XmlString text(200, char16_t(u'a' + t));
            for (int i = 0; i < 200; ++i)
                log.WriteLog(text);
        });
    }
    for (auto& w : writers)
        w.join();
    const std::string bytes = ReadBytes(log.FilePath());
    size_t lines = 0;
    for (size_t at = 0; at < bytes.size(); ++lines) {
        const size_t end = bytes.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = bytes.substr(at, end - at);
        // The prefix "2024/3/5-9:7:2 " has 15 characters, and the text adds 200.
        ASSERT_EQ(line.size(), 15u + 200u);
        // From character 15 on, every character must equal the last one, so a foreign letter
        // anywhere in the text is found.
        EXPECT_EQ(line.find_first_not_of(line.back(), 15), std::string::npos);
        at = end + 2;
    }
    EXPECT_EQ(lines, 800u);
}

TEST(FootprintLog, MakeDirectoryPathTakesLongPaths)
{
    TempFolder folder;
    std::filesystem::path deep = folder.path();
    // Forty levels of about 25 characters make a path of roughly 1000, though each single name
    // stays short.
    for (int i = 0; i < 40; ++i)
        deep /= "level-with-a-long-name-" + std::to_string(i);
    EXPECT_GT(deep.string().size(), 255u);
    EXPECT_EQ(MakeDirectoryPath(deep), 0);
    EXPECT_TRUE(std::filesystem::is_directory(deep));
    EXPECT_EQ(MakeDirectoryPath(deep), 0) << "existing levels";
    WriteBytes(folder.path() / "file", "x");
    EXPECT_EQ(MakeDirectoryPath(folder.path() / "file" / "below"), -1);
}
