#pragma once
#include <cstdint>
#include <map>

#include "app/config/ChannelInfo.h"
#include "app/config/ConfigText.h"

// One simulated device as the pages, dialogs and the manager pass it around.
struct SimulatorInfo {
    int32_t id = 0;
    XmlString Name;
    XmlString DeviceIP; // the local address it listens on
    int32_t DevicePort = 0;
    XmlString UserName;
    XmlString Password; // always the plain password in memory
    std::map<int32_t, ChannelInfo> channels; // by channel id
    bool EnableRestart = false;
    int32_t RestartIntervalMin = 0; // seconds
    int32_t RestartIntervalMax = 0;
};
