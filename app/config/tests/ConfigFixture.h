/*
 * Gives a test stores that work on real files: data, key file and log sit in one temporary folder,
 * and a fixed clock makes log times and backup names predictable. Files are planted with
 * WriteBytes before LoadedStore reads them, while NewStore starts without reading. Stores hold a
 * plain pointer to the fixture's log, so they must be destroyed before the fixture.
 */
#pragma once
// A store in a temporary folder with its own log, key file and a fixed clock.
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "app/config/CConfigStore.h"
#include "app/config/CFootprintLog.h"
#include "tools/DebugOutput.h"
#include "XmlTestUtil.h"

inline std::tm FixedTime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    // struct tm counts years from 1900 and months from 0, so 2024 and 3 are stored as 124 and 2.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

inline std::string ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class ConfigFixture {
public:
    ConfigFixture()
    {
        SetDebugCapture([this](const std::string& line) { debugLines += line + "\n"; });
        log = std::make_unique<CFootprintLog>(folder.path(), [] { return FixedTime(2024, 3, 5, 9, 7, 2); });
    }
    // The capture holds this object's address; left in place, a later debug line would write into
    // a destroyed fixture.
    ~ConfigFixture() { SetDebugCapture({}); }

    std::filesystem::path DataFile() const { return folder.path() / "Data" / "Simulator.xml"; }
    std::filesystem::path KeyFile() const { return folder.path() / "key" / "password.key"; }
    std::unique_ptr<CConfigStore> NewStore()
    {
        return std::make_unique<CConfigStore>(folder.path(), log.get(), KeyFile(),
                                              [] { return FixedTime(2024, 3, 5, 9, 7, 2); });
    }
    std::unique_ptr<CConfigStore> LoadedStore()
    {
        auto store = NewStore();
        store->Load();
        return store;
    }
    std::string LogText() const { return ReadBytes(log->FilePath()); }

    TempFolder folder;
    std::unique_ptr<CFootprintLog> log;
    std::string debugLines;
};

inline const char* kEmptyDocument =
    "<?xml version=\"1.0\" encoding=\"BG2312\"?><SimulatorConfig  xmlns=\"text\" version=\"1.0\"></SimulatorConfig>";
