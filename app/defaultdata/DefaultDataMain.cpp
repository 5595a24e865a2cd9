// Writes the shipped default configuration into a program folder's Data/: four open
// devices on 127.0.1.1-4:37777, four channels each on one recorded file (half of them
// re-stamped to the current time), and Console.ini. scripts/run.sh calls it when the
// program has no Simulator.xml yet; it refuses to replace one.
#include "app/config/CConfigStore.h"
#include "app/config/CPasswordProtector.h"
#include "app/console/Utf8Text.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: tw_default_data <program folder> <recorded file>\n");
        return 2;
    }
    const std::filesystem::path folder = std::filesystem::absolute(argv[1]);
    const std::filesystem::path file = std::filesystem::absolute(argv[2]);
    if (std::filesystem::exists(folder / "Data" / "Simulator.xml")) {
        std::fprintf(stderr, "tw_default_data: %s/Data/Simulator.xml exists; left as it is\n", folder.c_str());
        return 1;
    }
    std::filesystem::create_directories(folder / "Data");
    {
        CConfigStore store(folder, nullptr, CPasswordProtector::DefaultKeyFile());
        const int source = store.AddFileSource(u"sample", Utf8ToU16(file.string()), false);
        for (int n = 1; n <= 4; ++n) {
            CSimulatorDeviceObj device;
            device.Name = u"Simulator " + std::u16string(1, char16_t(u'0' + n));
            device.DeviceIP = u"127.0.1." + std::u16string(1, char16_t(u'0' + n));
            device.DevicePort = 37777;
            device.RestartIntervalMin = 1;
            device.RestartIntervalMax = 30;
            for (int c = 0; c < 4; ++c)
                device.channels[c] = ChannelInfo{c, source, c >= 2 ? 1 : 0, u"通道" + std::u16string(1, char16_t(u'0' + c))};
            store.AddSimulator(device);
        }
        if (!store.Save()) {
            std::fprintf(stderr, "tw_default_data: cannot write %s/Data/Simulator.xml\n", folder.c_str());
            return 1;
        }
    }
    std::ofstream ini(folder / "Data" / "Console.ini");
    ini << "DefaultCredential=vezod\n";
    std::printf("%s/Data: Simulator.xml, Console.ini\n", folder.c_str());
    return ini ? 0 : 1;
}
