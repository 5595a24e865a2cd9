// Simulator.xml: its bytes, its reading, passwords at rest, failed saves and backups.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>
#include <random>

#include <sodium.h>

#include "app/config/Base64.h"
#include "app/config/CPasswordProtector.h"
#include "app/config/QVXML.h"
#include "ConfigFixture.h"

namespace {

// Sets only the id, name and path, so all other fields keep their defaults. The golden test counts
// on that: sources 0 and 5 must come out with type 0, port 0 and empty texts wherever it sets
// nothing else.
CDeviceSourceObj Source(int id, const XmlString& name, const XmlString& path)
{
    CDeviceSourceObj s;
    s.id = id;
    s.Name = name;
    s.FilePath = path;
    return s;
}

// Uses EXPECT rather than ASSERT because gtest's fatal checks cannot be used in a function that
// returns a value. If ToXml fails, the failure is recorded and the text written so far still goes
// to the caller's comparison.
std::string Document(const CSimulatorConfigData& data, CPasswordProtector& passwords)
{
    XmlString out;
    EXPECT_TRUE(data.ToXml(out, passwords));
    return Narrow(out);
}

// Passes the length explicitly, so the end of the input is set by the byte count and not by a
// terminator. The result can be null, so callers must check it before they use the root.
std::unique_ptr<CXMLElement> Parse(const std::string& bytes)
{
    return LoadXmlFromBuffer(bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
}

} // namespace

TEST(ConfigFile, EmptyStoreWritesHeaderAndRootOnly)
{
    ConfigFixture f;
    auto store = f.NewStore();
    ASSERT_TRUE(store->Save());
    EXPECT_EQ(ReadBytes(f.DataFile()), kEmptyDocument);
    struct stat st {};
    ASSERT_EQ(stat(f.DataFile().c_str(), &st), 0);
    // st_mode also holds the file type bits; the mask leaves the nine permission bits, which must
    // allow the owner to read and write and nobody else anything.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(f.KeyFile())) << "no key file without a password";
}

// Fixes the written form byte by byte. Records, channels, alarms and alarm types are put in out of
// order on purpose, so the text matches only if the writer goes by key and not by insertion.
TEST(ConfigFile, GoldenBytesOfRecordsInKeyOrder)
{
    // No record here has a password, and an empty one is written as an empty value, so the
    // expected bytes do not depend on the key.
    CPasswordProtector passwords(CPasswordProtector::Key{}, nullptr);
    CSimulatorConfigData data;
    data.sources[5] = Source(5, u"a\"b&c<d>'e", u"/v/e.dav");
    data.sources[0] = Source(0, u"a", u"/v/a.dav");
    data.sources[0].LoadingType = true;
    CDeviceSourceObj device;
    device.id = 2;
    device.type = 1;
    device.Name = Wide("通道0");
    device.DeviceIP = u"10.0.0.2";
    device.DevicePort = 37777;
    device.UserName = u"admin";
    device.ChannelID = 3;
    // The length 4 is needed: built from the pointer alone, the string would end at the first NUL
    // and hold just c. With it the writer gets c, NUL, d, NUL and must give cd.
    device.ChannelName = XmlString(u"c\0d\0", 4); // NULs are left out
    device.IsAvailble = true;
    data.sources[2] = device;
    CSimulatorDeviceObj bare;
    bare.id = 0;
    bare.Name = u"bare";
    bare.EnableRestart = true;
    bare.RestartIntervalMin = 10;
    bare.RestartIntervalMax = -20;
    data.simulators[0] = bare;
    CSimulatorDeviceObj withChannels;
    withChannels.id = 1;
    withChannels.DeviceIP = u"127.0.0.1";
    withChannels.DevicePort = 37777;
    // The initializer order is id, avsourceID, filter, name, which differs from the order of the
    // attributes in the file. This entry becomes id 1, name x&y, filter 1, avsourceID 2.
    withChannels.channels[1] = ChannelInfo{1, 2, 1, u"x&y"};
    withChannels.channels[0] = ChannelInfo{0, 5, 0, u""};
    data.simulators[1] = withChannels;
    // The keys are pairs of simulator and channel and sort by simulator first, so these three are
    // expected as 0/7, then 1/0, then 1/3.
    for (AlarmKey key : {AlarmKey{1, 3}, AlarmKey{0, 7}, AlarmKey{1, 0}}) {
        CDeviceAlarmObj alarm;
        alarm.simulatorID = key.first;
        alarm.channelID = key.second;
        data.alarms[key] = alarm;
    }
    // The order is span, reserved, id. The 9 in reserved has no attribute in the expected text,
    // which is why it reads back as 0 further down.
    data.alarms[AlarmKey(1, 3)].types[2] = AlarmTypeInfo{5, 9, 2};
    data.alarms[AlarmKey(1, 0)].types[3] = AlarmTypeInfo{20, 0, 3};
    data.alarms[AlarmKey(1, 0)].types[1] = AlarmTypeInfo{10, 0, 1};

    // Every blank counts here: there are two before xmlns, and AVSource has blanks around the
    // equals sign of its id while Simulator has none. A simulator without channels gets no
    // ChannelList at all, whereas an alarm without types still gets an opening and a closing tag.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"BG2312\"?><SimulatorConfig  xmlns=\"text\" version=\"1.0\">"
        "<AVSources>"
        "<AVSource id = \"0\" type=\"0\"><Name value=\"a\"/><FilePath value=\"/v/a.dav\"/>"
        "<LoadingType value=\"1\"/><DeviceIP value=\"\"/><DevicePort value=\"0\"/><UserName value=\"\"/>"
        "<Password value=\"\"/><ChannelID value=\"0\"/><ChannelName value=\"\"/><IsAvailble value=\"0\"/>"
        "</AVSource>"
        "<AVSource id = \"2\" type=\"1\"><Name value=\"通道0\"/><FilePath value=\"\"/>"
        "<LoadingType value=\"0\"/><DeviceIP value=\"10.0.0.2\"/><DevicePort value=\"37777\"/>"
        "<UserName value=\"admin\"/><Password value=\"\"/><ChannelID value=\"3\"/>"
        "<ChannelName value=\"cd\"/><IsAvailble value=\"1\"/></AVSource>"
        "<AVSource id = \"5\" type=\"0\"><Name value=\"a&quot;b&amp;c&lt;d&gt;&apos;e\"/>"
        "<FilePath value=\"/v/e.dav\"/><LoadingType value=\"0\"/><DeviceIP value=\"\"/>"
        "<DevicePort value=\"0\"/><UserName value=\"\"/><Password value=\"\"/><ChannelID value=\"0\"/>"
        "<ChannelName value=\"\"/><IsAvailble value=\"0\"/></AVSource>"
        "</AVSources>"
        "<Simulators>"
        "<Simulator id=\"0\"><Name value=\"bare\"/><DeviceIP value=\"\"/><DevicePort value=\"0\"/>"
        "<UserName value=\"\"/><Password value=\"\"/><EnableRestart value=\"1\"/>"
        "<RestartIntervalMin value=\"10\"/><RestartIntervalMax value=\"-20\"/></Simulator>"
        "<Simulator id=\"1\"><Name value=\"\"/><DeviceIP value=\"127.0.0.1\"/><DevicePort value=\"37777\"/>"
        "<UserName value=\"\"/><Password value=\"\"/><EnableRestart value=\"0\"/>"
        "<RestartIntervalMin value=\"0\"/><RestartIntervalMax value=\"0\"/><ChannelList>"
        "<Channel id=\"0\" name=\"\" filter=\"0\" avsourceID=\"5\"/>"
        "<Channel id=\"1\" name=\"x&amp;y\" filter=\"1\" avsourceID=\"2\"/></ChannelList></Simulator>"
        "</Simulators>"
        "<Alarms>"
        "<Alarm simulatorID=\"0\" channelID=\"7\"></Alarm>"
        "<Alarm simulatorID=\"1\" channelID=\"0\"><AlarmType id=\"1\" span=\"10\"/>"
        "<AlarmType id=\"3\" span=\"20\"/></Alarm>"
        "<Alarm simulatorID=\"1\" channelID=\"3\"><AlarmType id=\"2\" span=\"5\"/></Alarm>"
        "</Alarms>"
        "</SimulatorConfig>";
    const std::string written = Document(data, passwords);
    EXPECT_EQ(written, expected);

    // Read back, the records are those written (the NUL aside) and a second write is equal.
    auto root = Parse(written);
    // ASSERT stops the test on a null root, since the next step dereferences it.
    ASSERT_TRUE(root);
    CSimulatorConfigData again;
    // The return value 1 stands for a document that was accepted.
    EXPECT_EQ(again.FromXml(*root, passwords, nullptr), 1);
    EXPECT_EQ(Narrow(again.sources[5].Name), "a\"b&c<d>'e");
    EXPECT_EQ(again.sources[2].ChannelName, u"cd");
    EXPECT_TRUE(again.alarms[AlarmKey(0, 7)].types.empty());
    EXPECT_EQ(again.alarms[AlarmKey(1, 3)].types[2].span, 5);
    EXPECT_EQ(again.alarms[AlarmKey(1, 3)].types[2].reserved, 0u) << "reserved is not in the file";
    EXPECT_EQ(Document(again, passwords), expected);
}

TEST(ConfigFile, WindowsFormFileGivesTheExpectedRecords)
{
    ConfigFixture f;
    // Spacing, letter case, missing parts, a GBK channel name, foreign elements.
    const std::string gbkName = "\xCD\xA8\xB5\xC0\x30"; // 通道0
    // The declared encoding makes the reader decode the GBK bytes of the channel names. Simulator
    // 1, channel 2 and alarm type 2 each occur twice, so the checks below can tell which one is
    // kept. The header, the root's attributes and the order of elements also differ from what the
    // store itself writes.
    WriteBytes(f.DataFile(),
               "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<SimulatorConfig xmlns=\"x\" version=\"9\">\r\n"
               "  <AVSources>\r\n"
               "    <avsource ID=\"3\">\r\n      <NAME value=\"  file   one \"/>\r\n"
               "      <FilePath value=\"D:\\video\\a.dav\"/>\r\n      <Extra value=\"1\"/>\r\n    </avsource>\r\n"
               "    <Other/>\r\n"
               "    <AVSource id=\"4\" type=\"1\"><DeviceIP value=\"10.1.1.1\"/><DevicePort value=\" 37777x\"/>"
               "<Password value=\"plain\"/><ChannelName value=\"" + gbkName + "\"/></AVSource>\r\n"
               "  </AVSources>\r\n"
               "  <Simulators><Simulator id=\"1\"><Name value=\"first\"/></Simulator>"
               "<Simulator id=\"1\"><Name value=\"second\"/><ChannelList><Channel id=\"2\" name=\"" + gbkName +
               "\" avsourceID=\"4\"/><Bogus/><Channel id=\"2\" name=\"later\" filter=\"1\"/></ChannelList>"
               "</Simulator><x/></Simulators>\r\n"
               "  <Alarms><Alarm simulatorID=\"1\" channelID=\"2\"><AlarmType id=\"2\" span=\"5\"/>"
               "<AlarmType id=\"2\" span=\"6\"/><Foo/></Alarm></Alarms>\r\n"
               "  <Unknown/>\r\n"
               "</SimulatorConfig>\r\n");
    auto store = f.LoadedStore();

    std::map<int32_t, CDeviceSourceObj> sources;
    store->GetAllSources(sources);
    // Exactly two: the element Other inside AVSources must not become a record, and avsource with
    // its ID attribute must be recognised in spite of its letter case.
    ASSERT_EQ(sources.size(), 2u);
    // Leading white space is dropped and each later run becomes one blank, also at the end. So two
    // blanks, file, three blanks, one, blank is read as file, blank, one, blank.
    EXPECT_EQ(sources[3].Name, u"file one ");
    EXPECT_EQ(sources[3].FilePath, u"D:\\video\\a.dav");
    EXPECT_EQ(sources[3].type, 0) << "no type attribute: a file source";
    EXPECT_FALSE(sources[3].LoadingType);
    EXPECT_EQ(sources[4].type, 1);
    // The stored text is a blank, 37777 and an x: the number is read past the leading blank and
    // ends at the first character that is no digit.
    EXPECT_EQ(sources[4].DevicePort, 37777);
    EXPECT_EQ(sources[4].Password, u"plain") << "an unsealed value is the plain password";
    EXPECT_EQ(Narrow(sources[4].ChannelName), "通道0");

    std::map<int32_t, CSimulatorDeviceObj> devices;
    store->GetAllSimulators(devices);
    ASSERT_EQ(devices.size(), 1u);
    // The later record with the same id wins, so the first simulator leaves no trace in the map.
    EXPECT_EQ(devices[1].Name, u"second");
    EXPECT_FALSE(devices[1].EnableRestart);
    EXPECT_EQ(devices[1].RestartIntervalMax, 0);
    ASSERT_EQ(devices[1].channels.size(), 1u);
    EXPECT_EQ(devices[1].channels[2].name, u"later");
    EXPECT_EQ(devices[1].channels[2].filter, 1);
    // A repeated channel replaces the earlier one as a whole. The first channel 2 had avsourceID 4
    // and the second has none, so the value is 0; merging the two would have left 4.
    EXPECT_EQ(devices[1].channels[2].avsourceID, 0);

    std::map<AlarmKey, CDeviceAlarmObj> alarms;
    store->GetAllAlarms(alarms);
    ASSERT_EQ(alarms.size(), 1u);
    // Using at() makes a missing alarm type throw, where the index operator would quietly add an
    // empty one. The second span, 6, replaces the 5.
    EXPECT_EQ(alarms[AlarmKey(1, 2)].types.at(2).span, 6);

    const std::string log = f.LogText();
    // Both lines are expected although both sections are there and their records were read. Each
    // section holds one foreign child, Other in the first and x in the second. Day, month and time
    // carry no leading zeros.
    EXPECT_NE(log.find("2024/3/5-9:7:2 未发现AVSources节点\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("2024/3/5-9:7:2 未发现Simulators节点\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("加载XML失败"), std::string::npos);
    EXPECT_NE(f.debugLines.find("Unknown element in [SimulatorConfig] element"), std::string::npos);
    // The fixture adds one newline for each debug line, so the count is the number of lines. Only
    // the foreign child of the root gives one; Extra, Other, Bogus, x and Foo further down give
    // none.
    EXPECT_EQ(std::count(f.debugLines.begin(), f.debugLines.end(), '\n'), 1) << f.debugLines;
}

TEST(ConfigFile, RandomRecordsReadBackAsWrittenAndSettleAfterOneCycle)
{
    ConfigFixture f;
    // The fixed seed gives the same texts on each run, so a failure can be repeated. Adding,
    // removing or reordering a draw changes all values after it.
    std::mt19937 random(7);
    // Pieces that are hard to keep: markup characters, white space that folds, a NUL, lone halves
    // of surrogate pairs, a real pair, and texts that already look like entities and must not be
    // decoded once too often.
    const std::vector<XmlString> pieces = {u"a", u"Z9", u"&", u"<", u">", u"\"", u"'", u" ", u"  ", u"\t", u"\r\n",
                                           XmlString(1, u'\0'), u"通道", u"\U0001F600", XmlString(1, char16_t(0xD800)),
                                           XmlString(1, char16_t(0xDC01)), u"&amp;", u"&#65;", u"]]>", u"é"};
    auto text = [&] {
        XmlString s;
        // Between 0 and 5 pieces, so empty texts occur as well.
        const int n = int(random() % 6);
        for (int i = 0; i < n; ++i)
            s += pieces[random() % pieces.size()];
        return s;
    };
    // What the file keeps of a text: no NUL, '?' for a lone surrogate, white space folded.
    auto kept = [](const XmlString& s) {
        // The first pass yields what can be written at all, the second folds its white space. They
        // cannot be swapped: for blank, NUL, blank the NUL must go first so that the two blanks
        // become one run.
        XmlString narrowable;
        for (size_t i = 0; i < s.size(); ++i) {
            const char16_t c = s[i];
            if (c == 0)
                continue;
            const bool high = c >= 0xD800 && c <= 0xDBFF, low = c >= 0xDC00 && c <= 0xDFFF;
            // Two lone halves drawn one after the other form a valid pair and are kept as such.
            // Neighbours are judged before NULs are dropped, so D800, NUL, DC01 gives two question
            // marks and not a pair.
            if (high && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
                narrowable += s.substr(i, 2);
                ++i;
            } else {
                narrowable += (high || low) ? u'?' : c;
            }
        }
        XmlString out;
        for (size_t i = 0; i < narrowable.size();) {
            if (IsXmlSpace(narrowable[i])) {
                // White space is written only if something stands before it, which drops a leading
                // run and keeps a trailing one as a single blank.
                if (!out.empty())
                    out += u' ';
                while (i < narrowable.size() && IsXmlSpace(narrowable[i]))
                    ++i;
            } else {
                out += narrowable[i++];
            }
        }
        return out;
    };
    std::map<int32_t, CDeviceSourceObj> expectedSources;
    std::map<int32_t, CSimulatorDeviceObj> expectedDevices;
    {
        // This store lives in a block of its own. A store saves when it is deleted, so it has to
        // be gone before the next one works on the same file.
        auto store = f.NewStore();
        for (int i = 0; i < 40; ++i) {
            AVSourceInfo info;
            info.type = int(random() % 3);
            info.Name = text();
            // The suffix runs from A for 0 to h for 39. It is no white space and comes last, so
            // the paths still differ after folding.
            info.FilePath = text() + XmlString(1, char16_t(u'A' + i)); // never a duplicate
            info.DeviceIP = text();
            // The conversion from the unsigned draw also gives negative numbers, so the sign is
            // covered by the round trip.
            info.DevicePort = int32_t(random());
            info.ChannelID = i;
            info.UserName = text();
            info.Password = text();
            info.ChannelName = text();
            info.IsAvailble = random() % 2;
            info.LoadingType = random() % 2;
            const int id = store->AddDeviceSource(info);
            ASSERT_GE(id, 0);
            // The expectation starts as a copy of what was added, and then the texts are reduced
            // to what the file keeps. The store itself was given the unreduced texts.
            CDeviceSourceObj e(info);
            e.id = id;
            e.Name = kept(e.Name);
            e.FilePath = kept(e.FilePath);
            e.DeviceIP = kept(e.DeviceIP);
            e.UserName = kept(e.UserName);
            e.ChannelName = kept(e.ChannelName);
            expectedSources[id] = e; // the password is sealed: kept exactly
            CSimulatorDeviceObj device;
            device.Name = text();
            device.Password = text();
            device.RestartIntervalMin = -i;
            // From 0 to 4 channels in turn, so every fifth device has none.
            for (int c = 0; c < i % 5; ++c)
                device.channels[c] = ChannelInfo{c, int32_t(random() % 100), c % 2, text()};
            device.id = store->AddSimulator(device);
            // The reduction must come after AddSimulator, which has to receive the raw text.
            // Otherwise the test would feed the store values that are already folded.
            device.Name = kept(device.Name);
            for (auto& [c, channel] : device.channels)
                channel.name = kept(channel.name);
            expectedDevices[device.id] = device;
        }
        ASSERT_TRUE(store->Save());
    }
    const std::string first = ReadBytes(f.DataFile());
    std::string second;
    {
        auto store = f.LoadedStore();
        std::map<int32_t, CDeviceSourceObj> sources;
        store->GetAllSources(sources);
        // The sizes must agree first, because the lookup below adds an empty record for an id that
        // was not read.
        ASSERT_EQ(sources.size(), expectedSources.size());
        for (const auto& [id, e] : expectedSources) {
            const CDeviceSourceObj& s = sources[id];
            EXPECT_EQ(s.Name, e.Name);
            EXPECT_EQ(s.FilePath, e.FilePath);
            EXPECT_EQ(s.DeviceIP, e.DeviceIP);
            EXPECT_EQ(s.UserName, e.UserName);
            EXPECT_EQ(s.Password, e.Password) << id;
            EXPECT_EQ(s.ChannelName, e.ChannelName);
            EXPECT_EQ(s.DevicePort, e.DevicePort);
            EXPECT_EQ(s.type, e.type);
            EXPECT_EQ(s.IsAvailble, e.IsAvailble);
            EXPECT_EQ(s.LoadingType, e.LoadingType);
        }
        std::map<int32_t, CSimulatorDeviceObj> devices;
        store->GetAllSimulators(devices);
        for (const auto& [id, e] : expectedDevices) {
            EXPECT_EQ(devices[id].Name, e.Name);
            EXPECT_EQ(devices[id].Password, e.Password);
            EXPECT_EQ(devices[id].RestartIntervalMin, e.RestartIntervalMin);
            ASSERT_EQ(devices[id].channels.size(), e.channels.size());
            for (const auto& [c, channel] : e.channels) {
                EXPECT_EQ(devices[id].channels[c].name, channel.name);
                EXPECT_EQ(devices[id].channels[c].avsourceID, channel.avsourceID);
            }
        }
        ASSERT_TRUE(store->Save());
        second = ReadBytes(f.DataFile());
    }
    // The comparison is with the second file and not the first. The first was written from the raw
    // texts and may hold white space that reading folds; once read, the texts are settled and
    // further cycles must not change a byte.
    for (int cycle = 0; cycle < 2; ++cycle) {
        auto store = f.LoadedStore();
        ASSERT_TRUE(store->Save());
        EXPECT_EQ(ReadBytes(f.DataFile()), second) << "cycle " << cycle;
    }
    (void)first;
}

TEST(ConfigFile, PasswordsAreNeverInTheFile)
{
    ConfigFixture f;
    // Leading and trailing blanks and a tab: read as a plain value, this text would be folded, so
    // an exact match later shows that it came out of the seal.
    const XmlString secret = u" Pa55 word\tx ";
    {
        auto store = f.NewStore();
        AVSourceInfo info;
        info.type = 1;
        info.DeviceIP = u"10.0.0.9";
        info.Password = secret;
        store->AddDeviceSource(info);
        CSimulatorDeviceObj device;
        device.Password = u"simulator-secret";
        store->AddSimulator(device);
        ASSERT_TRUE(store->Save());
    }
    // Read after the block, when the store has been deleted and its last save is done.
    const std::string bytes = ReadBytes(f.DataFile());
    EXPECT_EQ(bytes.find("Pa55"), std::string::npos);
    EXPECT_EQ(bytes.find("simulator-secret"), std::string::npos);
    EXPECT_NE(bytes.find("<Password value=\"tw-sealed1:"), std::string::npos);

    struct stat st {};
    ASSERT_EQ(stat(f.KeyFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // 32 bytes is the raw secretbox key with no header or line end around it.
    EXPECT_EQ(st.st_size, 32);
    ASSERT_EQ(stat(f.KeyFile().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Kept to show at the end that a load, a save and a deletion do not make a new key. A new key
    // would leave the seals already in the file unopenable.
    const std::string key = ReadBytes(f.KeyFile());

    {
        auto store = f.LoadedStore();
        AVSourceInfo out;
        // Ids start at 0, so the single source and the single simulator both have id 0.
        store->GetSourceInfo(out, 0);
        EXPECT_EQ(out.Password, secret) << "sealed values keep their white space";
        std::map<int32_t, CSimulatorDeviceObj> devices;
        store->GetAllSimulators(devices);
        EXPECT_EQ(devices[0].Password, u"simulator-secret");
    }
    // Equal bytes need both seals to be unchanged. The loaded store was deleted just before, so
    // its save has already taken place.
    EXPECT_EQ(ReadBytes(f.DataFile()), bytes) << "load then save writes the same bytes";
    EXPECT_EQ(ReadBytes(f.KeyFile()), key) << "the key is never replaced";
}

TEST(ConfigFile, SealedValueOfAnotherKeyIsKeptAsStored)
{
    ConfigFixture f;
    {
        auto store = f.NewStore();
        AVSourceInfo info;
        info.Password = u"secret";
        store->AddDeviceSource(info);
    }
    const std::string bytes = ReadBytes(f.DataFile());
    // Another user's key.
    std::filesystem::remove(f.KeyFile());
    // The length is that of a proper key, so the file is taken as a key and it is opening the seal
    // that fails.
    WriteBytes(f.KeyFile(), std::string(32, 'k'));
    {
        auto store = f.LoadedStore();
        // LoadSource finds the record by the id set here and fills in the rest.
        CDeviceSourceObj record;
        record.id = 0;
        ASSERT_TRUE(store->LoadSource(record));
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // for the prefix. The caller gets the sealed text in place of the password.
        EXPECT_EQ(Narrow(record.Password).rfind("tw-sealed1:", 0), 0u);
        ASSERT_TRUE(store->Save());
    }
    // Had the store taken the sealed text for a plain password, it would have sealed it a second
    // time with the new key and the original could no longer be recovered by its owner.
    EXPECT_EQ(ReadBytes(f.DataFile()), bytes) << "written back unchanged";
    const std::string log = f.LogText();
    // The log names the record that could not be opened but shows nothing of the password.
    EXPECT_NE(log.find("AVSource 0"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos);
}

// A seal of the same key made with another nonce: the store must write it back as it was
// read while its password stays, and seal afresh only a changed one.
TEST(ConfigFile, UnchangedSealedPasswordsAreWrittenBackAsRead)
{
    ConfigFixture f;
    {
        auto store = f.NewStore();
        CSimulatorDeviceObj device;
        device.Password = u"x";
        store->AddSimulator(device); // makes the key
    }
    const std::string key = ReadBytes(f.KeyFile());
    // The lambda below hands the key to libsodium as a bare pointer, which reads this many bytes
    // without a check.
    ASSERT_EQ(key.size(), crypto_secretbox_KEYBYTES);
    // Protect gives equal text for equal password and key, so a fresh seal could not be told from
    // a kept one. A random nonce makes them differ.
    auto sealWithRandomNonce = [&key](const XmlString& password) {
        // The layout is nonce, then authentication tag and ciphertext, over the UTF-16 bytes of
        // the password. For source-secret that is 24 + 16 + 26 = 66 bytes, or 88 base64
        // characters.
        std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                          password.size() * 2);
        randombytes_buf(sealed.data(), crypto_secretbox_NONCEBYTES);
        crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                              reinterpret_cast<const unsigned char*>(password.data()), password.size() * 2,
                              sealed.data(), reinterpret_cast<const unsigned char*>(key.data()));
        // The length macro counts the terminating NUL too, which is why the result is cut through
        // c_str() before it goes into the document.
        std::string printable(sodium_base64_ENCODED_LEN(sealed.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(printable.data(), printable.size(), sealed.data(), sealed.size(),
                          sodium_base64_VARIANT_ORIGINAL);
        return "tw-sealed1:" + std::string(printable.c_str());
    };
    const std::string sourceSeal = sealWithRandomNonce(u"source-secret");
    const std::string deviceSeal = sealWithRandomNonce(u"device-secret");
    // Written after the first store is gone, since that store's save on deletion would overwrite
    // it.
    WriteBytes(f.DataFile(), "<SimulatorConfig><AVSources><AVSource id=\"0\" type=\"1\"><Password value=\"" +
                                 sourceSeal + "\"/></AVSource></AVSources><Simulators><Simulator id=\"0\">"
                                 "<Password value=\"" + deviceSeal + "\"/></Simulator></Simulators></SimulatorConfig>");
    {
        auto store = f.LoadedStore();
        std::map<int32_t, CSimulatorDeviceObj> devices;
        store->GetAllSimulators(devices);
        ASSERT_EQ(devices[0].Password, u"device-secret");
        devices[0].Name = u"renamed";
        // Only the name changes. The record passes through the caller and back, yet its seal must
        // survive because the password is still the one the seal opens to.
        store->UpdateSimulator(devices[0]); // saves
        ASSERT_TRUE(store->Save());
        std::string bytes = ReadBytes(f.DataFile());
        EXPECT_NE(bytes.find(sourceSeal), std::string::npos) << bytes;
        EXPECT_NE(bytes.find(deviceSeal), std::string::npos) << bytes;

        CDeviceSourceObj source;
        source.id = 0;
        ASSERT_TRUE(store->LoadSource(source));
        ASSERT_EQ(source.Password, u"source-secret");
        source.Password = u"changed";
        store->UpdateSource(source);
        // UpdateSource has saved by itself, so the file can be read without another Save.
        bytes = ReadBytes(f.DataFile());
        EXPECT_EQ(bytes.find(sourceSeal), std::string::npos) << "a changed password is sealed afresh";
        EXPECT_NE(bytes.find(deviceSeal), std::string::npos);
        EXPECT_EQ(bytes.find("changed"), std::string::npos);
    }
    auto store = f.LoadedStore();
    CDeviceSourceObj source;
    source.id = 0;
    ASSERT_TRUE(store->LoadSource(source));
    EXPECT_EQ(source.Password, u"changed");
}

TEST(PasswordProtector, StoredFormFollowsThePasswordAndTheKey)
{
    CPasswordProtector::Key keyA{}, keyB{};
    keyA.fill(1);
    keyB.fill(2);
    CPasswordProtector a(keyA, nullptr), b(keyB, nullptr);
    SealedPassword cache;
    const XmlString first = u"first";
    const XmlString* stored = a.StoredForm(first, cache);
    ASSERT_NE(stored, nullptr);
    // The returned pointer leads into the cache, so the text lasts only until the next call with
    // the same cache. That is why it is copied before the second password is sealed.
    EXPECT_EQ(stored, &cache.text);
    EXPECT_EQ(*stored, *a.Protect(first)) << "a fresh seal is the ordinary one";
    EXPECT_EQ(a.Open(*stored, u"r"), first);
    const XmlString sealedFirst = cache.text;
    EXPECT_EQ(*a.StoredForm(first, cache), sealedFirst);

    const XmlString second = u"second";
    EXPECT_EQ(a.Open(*a.StoredForm(second, cache), u"r"), second);
    EXPECT_NE(cache.text, sealedFirst);

    // A record carried to a store of another key: its text must open there.
    EXPECT_EQ(b.Open(*b.StoredForm(second, cache), u"r"), second);

    // Open fills a cache with the text it has just opened. StoredForm can then return that text
    // for the same password without sealing again, which is how the store keeps what it read.
    SealedPassword filled;
    EXPECT_EQ(a.Open(sealedFirst, u"r", &filled), first);
    EXPECT_EQ(filled.text, sealedFirst);
    EXPECT_EQ(*a.StoredForm(first, filled), sealedFirst);
    const XmlString empty;
    // The cache still belongs to another password here, and the answer must be a valid pointer to
    // an empty text, neither the old seal nor null.
    EXPECT_EQ(*a.StoredForm(empty, filled), u"") << "empty stays empty";
}

// The table decoder must accept and refuse exactly what libsodium's accepts and refuses.
TEST(PasswordProtector, Base64DecodesAsLibsodiumDoes)
{
    // libsodium takes some bytes above 0x7F for base64 characters: they went in as '!'.
    auto sodium = [](std::string text) -> std::optional<std::vector<unsigned char>> {
        for (char& c : text)
            c = uint8_t(c) < 0x80 ? c : '!';
        // One byte more than the input is always enough, as decoding shrinks the text, and it
        // keeps the buffer non-empty for an empty input.
        std::vector<unsigned char> out(text.size() + 1);
        size_t size = 0;
        // The first null means that no characters are skipped, the last that the whole input must
        // be consumed. So a line end, a blank or text after the padding is refused.
        if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &size, nullptr,
                              sodium_base64_VARIANT_ORIGINAL) != 0)
            return std::nullopt;
        out.resize(size);
        return out;
    };
    // Wrong padding, misplaced padding and leftover bits. In QR== the R is 17, binary 010001; its
    // upper two bits complete the byte 0x41 and the lower four, 0001, belong to no byte, unlike in
    // QQ== where they are zero.
    std::vector<std::string> inputs = {"", "QQ==", "QQ=", "QQ", "QUI=", "QUI", "QUJD", "QR==", "QUJ=", "Q", "Q===",
                                       "====", "QUJD\n", " QUJD", "QU=D", "QUJDRA==", "QUJDRA=", "QUJDRA==QQ=="};
    std::mt19937 random(64);
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 3000; ++i) {
        std::string bytes(random() % 40, '\0');
        for (char& c : bytes)
            c = char(random());
        std::string encoded(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                          bytes.size(), sodium_base64_VARIANT_ORIGINAL);
        encoded.resize(std::strlen(encoded.c_str()));
        inputs.push_back(encoded);
        std::string noisy = encoded; // one character changed, dropped or added
        // The check for empty avoids a division by zero. An empty text cannot lose or change a
        // character either, so only the insertion applies to it.
        const size_t at = noisy.empty() ? 0 : random() % noisy.size();
        const char other = "=A/\x80!"[random() % 5];
        switch (random() % 3) {
        case 0: if (!noisy.empty()) noisy[at] = other; break;
        case 1: if (!noisy.empty()) noisy.erase(at, 1); break;
        default: noisy.insert(at, 1, other); break;
        }
        inputs.push_back(noisy);
        std::string any(random() % 12, 'A'); // short strings of base64 characters and padding
        // The index runs over 64 characters plus two equals signs, so padding turns up at any
        // position.
        for (char& c : any)
            c = (alphabet + "==")[random() % 66];
        inputs.push_back(any);
    }
    for (const std::string& input : inputs) {
        XmlString wide;
        // The step through uint8_t stops sign extension: byte 0x80 becomes 0x0080 and not 0xFF80
        // where char is signed.
        for (const char c : input)
            wide.push_back(char16_t(uint8_t(c)));
        // Both sides are optional, so they are equal when both refuse or when both give the same
        // bytes.
        ASSERT_EQ(DecodeBase64(wide), sodium(input)) << "\"" << input << "\"";
    }
    // The low byte of U+0144 is 0x44, the letter D. A decoder that cut characters to a byte would
    // read QUJD and accept it.
    EXPECT_FALSE(DecodeBase64(u"QUJ\u0144")) << "no character beyond ASCII";
}

TEST(ConfigFile, FailedSaveKeepsTheOldFileAndTheRecords)
{
    ConfigFixture f;
    auto store = f.NewStore();
    store->AddFileSource(u"one", u"/v/1.dav", false);
    // Readable at once, because AddFileSource saves on its own; this is the state a failed save
    // has to leave behind.
    const std::string before = ReadBytes(f.DataFile());
    ASSERT_FALSE(before.empty());

    // A full disk: writes beyond 64 bytes fail with EFBIG.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. When it is ignored,
    // the write returns an error that the store can handle.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int id = store->AddFileSource(u"two", u"/v/2.dav", false);
    // The results are stored and checked after the limit is lifted, since it applies to every file
    // this process writes, the test output included.
    const bool saved2 = store->Save();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    // The record is taken into memory and gets its id even though it could not be written.
    EXPECT_EQ(id, 1);
    EXPECT_FALSE(saved2);
    EXPECT_EQ(ReadBytes(f.DataFile()), before);
    EXPECT_NE(f.debugLines.find("Simulator.xml not saved"), std::string::npos);
    EXPECT_NE(f.LogText().find("保存XML失败"), std::string::npos);
    for (const auto& entry : std::filesystem::directory_iterator(f.DataFile().parent_path()))
        EXPECT_EQ(entry.path().filename(), "Simulator.xml") << "no temporary file is left";

    // The store is still usable and the next save writes everything.
    EXPECT_EQ(store->AddFileSource(u"three", u"/v/3.dav", false), 2);
    std::map<int32_t, CDeviceSourceObj> sources;
    store->GetAllSources(sources);
    EXPECT_EQ(sources.size(), 3u);
    EXPECT_NE(ReadBytes(f.DataFile()).find("/v/2.dav"), std::string::npos);
}

TEST(ConfigFile, SaveFailsWhenDataIsARegularFile)
{
    ConfigFixture f;
    WriteBytes(f.folder.path() / "Data", "not a folder");
    auto store = f.NewStore();
    // Adding still succeeds with id 0; the failure shows in Save, and the records stay available
    // in memory.
    EXPECT_EQ(store->AddFileSource(u"one", u"/v/1.dav", false), 0);
    EXPECT_FALSE(store->Save());
    EXPECT_EQ(ReadBytes(f.folder.path() / "Data"), "not a folder");
    std::map<int32_t, CDeviceSourceObj> sources;
    store->GetAllSources(sources);
    EXPECT_EQ(sources.size(), 1u);
}

TEST(ConfigFile, SaveRefusesADocumentTheNextStartCouldNotRead)
{
    ConfigFixture f;
    auto store = f.NewStore();
    // Puts a known small file in place that the refused save must leave alone.
    ASSERT_TRUE(store->Save());
    const XmlString longName(1u << 20, u'n');
    CSimulatorDeviceObj device;
    device.Name = longName;
    // 33 names of 1,048,576 characters, at one byte each in the file, come to 34,603,008 bytes.
    // AddSimulator does not write the file itself; if it did, the first devices would be found
    // there instead of the empty document.
    for (int i = 0; i < 33; ++i)
        store->AddSimulator(device);
    EXPECT_FALSE(store->Save());
    EXPECT_EQ(ReadBytes(f.DataFile()), kEmptyDocument);
    EXPECT_NE(f.LogText().find("保存XML失败"), std::string::npos);
}

TEST(ConfigFile, FileThatDoesNotLoadIsMovedAsideNeverOverABackup)
{
    struct Row {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
        bool loadFailedLine;
    };
    const std::vector<Row> rows = {
        {"rejected", [](const auto& p) { WriteBytes(p, "<SimulatorConfig>"); }, true},
        {"foreign root", [](const auto& p) { WriteBytes(p, "<Other><AVSources/></Other>"); }, false},
        {"over the cap",
         [](const auto& p) {
             std::string big = kEmptyDocument;
             // Blanks after the root keep the document well-formed, so its length, one byte over
             // the cap, is the only reason to refuse it.
             big.resize(kSimulatorXmlFileCap + 1, ' ');
             WriteBytes(p, big);
         },
         true},
        {"unreadable (a folder)", [](const auto& p) { std::filesystem::create_directories(p); }, true},
    };
    for (const Row& row : rows) {
        ConfigFixture f;
        // Takes the name that the fixed clock leads to, so the store has to add -1. Writing it
        // also creates the Data folder that the rows need.
        WriteBytes(f.DataFile().parent_path() / "Simulator.xml.bad-20240305-090702", "earlier backup");
        row.make(f.DataFile());
        // Noted before the load, which moves the entry away. The folder row must find a folder
        // under the backup name, not a file.
        const auto kind = std::filesystem::status(f.DataFile()).type();
        auto store = f.LoadedStore();
        EXPECT_FALSE(std::filesystem::exists(f.DataFile())) << row.what;
        const auto moved = f.DataFile().parent_path() / "Simulator.xml.bad-20240305-090702-1";
        EXPECT_EQ(std::filesystem::status(moved).type(), kind) << row.what;
        EXPECT_EQ(ReadBytes(f.DataFile().parent_path() / "Simulator.xml.bad-20240305-090702"), "earlier backup");
        const std::string log = f.LogText();
        EXPECT_NE(log.find("Simulator.xml.bad-20240305-090702-1"), std::string::npos) << row.what << log;
        EXPECT_EQ(log.find("加载XML失败") != std::string::npos, row.loadFailedLine) << row.what;
        // With the path free again a normal save must work, also in the row where a folder stood
        // in its place.
        EXPECT_TRUE(store->Save());
    }
}

TEST(ConfigFile, FirstRunLogsTheLoadFailureOnly)
{
    ConfigFixture f;
    auto store = f.LoadedStore();
    // The whole log is compared, so a missing file must give this one line and no message about a
    // backup.
    EXPECT_EQ(f.LogText(), "2024/3/5-9:7:2 加载XML失败\r\n");
    store.reset();
    EXPECT_EQ(ReadBytes(f.DataFile()), kEmptyDocument) << "the store saves when deleted";
    auto again = f.LoadedStore();
    EXPECT_EQ(f.LogText(), "2024/3/5-9:7:2 加载XML失败\r\n") << "an empty store's file loads";
}
