// Writes the shipped default configuration into a program folder's Data/: four open
// devices on 127.0.1.1-4:37777, four channels each on one recorded file (half of them
// re-stamped to the current time), and Console.ini. scripts/run.sh calls it when the
// program has no Simulator.xml yet; it refuses to replace one. Tests pass a first address
// and a port of their own, so that parallel runs never share an address.
#include "app/config/CConfigStore.h"
#include "app/config/CPasswordProtector.h"
#include "app/console/Utf8Text.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int kDevices = 4;

// The n-th device's address: the last number of `first` plus n.
std::u16string NthAddress(const std::string& first, int n)
{
    const size_t dot = first.rfind('.');
    const std::string last = std::to_string(std::stoi(first.substr(dot + 1)) + n);
    return Utf8ToU16(first.substr(0, dot + 1) + last);
}

// Four consecutive IPv4 addresses must follow the first one.
bool ValidFirstAddress(const std::string& text)
{
    in_addr parsed{};
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return false;
    return (ntohl(parsed.s_addr) & 0xFF) + kDevices - 1 <= 254;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: tw_default_data <program folder> <recorded file> [<first address> <port>]\n");
        return 2;
    }
    const std::string firstAddress = argc == 5 ? argv[3] : "127.0.1.1";
    const long port = argc == 5 ? std::strtol(argv[4], nullptr, 10) : 37777;
    if (!ValidFirstAddress(firstAddress) || port < 1 || port > 65535) {
        std::fprintf(stderr, "tw_default_data: bad first address or port\n");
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
        for (int n = 1; n <= kDevices; ++n) {
            CSimulatorDeviceObj device;
            device.Name = u"Simulator " + std::u16string(1, char16_t(u'0' + n));
            device.DeviceIP = NthAddress(firstAddress, n - 1);
            device.DevicePort = int(port);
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
