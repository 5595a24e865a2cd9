#pragma once
// Temporary folders and files for tests of recorded files.
#include "sdk/sifton/writer/CQvavWriter.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace recorded_test {

constexpr uint32_t kFixtureTime = 0x2C421000; // 2011-01-01 01:00:00 packed

// A frame of `length` bytes of `type` (with `rate` in byte 5) numbered `number`.
inline QvavFrameSpec FrameSpec(uint8_t type, uint32_t length, uint32_t number = 0, uint8_t rate = 0)
{
    QvavFrameSpec spec;
    spec.type = type;
    spec.length = length;
    spec.frameNumber = number;
    spec.rate = rate;
    spec.packedTime = kFixtureTime;
    return spec;
}

// A fresh folder under the system's temporary folder, removed with its contents.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tw-recorded-XXXXXX").string();
        path_ = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        const std::string path = File(name);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }

private:
    std::string path_;
};

} // namespace recorded_test
