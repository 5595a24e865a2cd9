/*
 * Drives the source page and the source editor against a real store in a temporary folder. Each
 * test changes sources through the page or the editor, then checks the rows from Refresh or the
 * records read back from the store. Rows show what the operator sees; the records also show fields
 * with no column, such as the password and the loading flag.
 */
#include "app/config/CConfigStore.h"
#include "app/console/CAVSourceLogic.h"
#include "app/console/CChannelFetch.h"
#include "app/manager/testing/CRecordingNotifier.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives each test its own folder, so stored sources do not carry over from one test to the next.
struct SourcePage : testing::Test {
    std::filesystem::path dir;
    std::unique_ptr<CConfigStore> store;
    std::unique_ptr<CAVSourceLogic> page;
    CRecordingNotifier notifier;

    void SetUp() override
    {
        char pattern[] = "/tmp/tw-src-XXXXXX";
        dir = ::mkdtemp(pattern);
        store = std::make_unique<CConfigStore>(dir, nullptr, dir / "key");
        page = std::make_unique<CAVSourceLogic>(*store);
    }
    void TearDown() override
    {
        // The page was built on a reference to the store, so it goes first; the folder goes last.
        page.reset();
        store.reset();
        std::filesystem::remove_all(dir);
    }
    // Returns the inode of the stored file, or 0 when there is none. A changed inode shows that a
    // save put a new file in its place.
    ino_t FileId()
    {
        struct stat st {};
        return ::stat((dir / "Data" / "Simulator.xml").c_str(), &st) == 0 ? st.st_ino : 0;
    }
};

}  // namespace

// The second add matches the first path except for letter case, so it returns false and the first
// entry keeps its name, path and loading flag.
TEST_F(SourcePage, AFileIsStoredOnceWhateverItsLetterCase)
{
    EXPECT_TRUE(page->AddFileSource(u"clip", u"/data/Clip.qvav", true));
    const ino_t first = FileId();
    ASSERT_NE(first, 0u);
    EXPECT_FALSE(page->AddFileSource(u"again", u"/DATA/clip.QVAV", false));
    EXPECT_NE(FileId(), first);  // the second add still writes the file
    const auto rows = page->Refresh();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].texts, (std::vector<std::u16string>{u"clip", u"文件", u"", u"", u"", u"/data/Clip.qvav"}));
    std::map<int32_t, AVSourceInfo> all;
    store->GetSourceInfoList(all);
    EXPECT_TRUE(all.begin()->second.LoadingType);
}

// The first call stores channel 0, the second adds just channel 1 and still succeeds, and the
// third finds nothing new and returns false.
TEST_F(SourcePage, DeviceChannelsAlreadyStoredAreSkipped)
{
    const ChannelFetchLogin login{u"127.0.9.1", 37777, u"vezod", u"pw"};
    std::map<int, FetchedChannel> channels = {{0, {0, u"127.0.9.1_0", u"Gate"}}, {1, {1, u"127.0.9.1_1", u"Yard"}}};
    EXPECT_TRUE(page->AddDeviceSources(login, {{0, channels[0]}}));
    EXPECT_TRUE(page->AddDeviceSources(login, channels));
    EXPECT_FALSE(page->AddDeviceSources(login, channels));
    const auto rows = page->Refresh();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].texts, (std::vector<std::u16string>{u"127.0.9.1_1", u"DVR", u"127.0.9.1", u"37777", u"1", u""}));
    std::map<int32_t, AVSourceInfo> all;
    store->GetSourceInfoList(all);
    EXPECT_EQ(all.rbegin()->second.ChannelName, u"Yard");
    EXPECT_TRUE(all.rbegin()->second.IsAvailble);
    EXPECT_EQ(all.rbegin()->second.Password, u"pw");
}

// Port 70000 is above 65535, so Save refuses it, shows a message and leaves the typed text in
// place for correction.
TEST_F(SourcePage, TheEditorSavesAndRefusesAPortOutOfRange)
{
    const ChannelFetchLogin login{u"127.0.9.1", 37777, u"vezod", u"old"};
    page->AddDeviceSources(login, {{0, {0, u"a", u"x"}}, {1, {1, u"b", u"y"}}});
    const int32_t first = page->Refresh()[0].id;
    CSourceEditorLogic editor(*store, notifier, first);
    editor.Load();
    ASSERT_TRUE(editor.IsDeviceSource());
    EXPECT_EQ(editor.fields.port, u"37777");
    editor.fields.port = u"70000";
    EXPECT_FALSE(editor.Save());
    EXPECT_EQ(notifier.Messages().back(), u"端口设置不对");
    EXPECT_EQ(editor.fields.port, u"70000");
    editor.fields.port = u"37777";
    editor.fields.password = u"new";
    EXPECT_TRUE(editor.Save());
    std::map<int32_t, AVSourceInfo> all;
    store->GetSourceInfoList(all);
    for (const auto& [id, s] : all)
        EXPECT_EQ(s.Password, u"new");  // every source of that device takes the new password

    // No source has id 99: Load leaves the fields empty and the editor does not take it for a
    // device source.
    CSourceEditorLogic gone(*store, notifier, 99);
    gone.Load();
    EXPECT_FALSE(gone.IsDeviceSource());
    EXPECT_EQ(gone.fields.name, u"");
}

TEST_F(SourcePage, DeleteRemovesTheTickedSources)
{
    page->AddFileSource(u"a", u"/a", false);
    page->AddFileSource(u"b", u"/b", false);
    const auto rows = page->Refresh();
    // Ids come from the rows, not from assumed numbering, and the source that was not passed must
    // survive.
    page->Delete({rows[0].id});
    ASSERT_EQ(page->Refresh().size(), 1u);
    EXPECT_EQ(page->Refresh()[0].texts[0], u"b");
}
