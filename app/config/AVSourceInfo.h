#pragma once
#include <cstdint>

#include "app/config/ConfigText.h"

// One video source as the pages, dialogs and the manager pass it around.
struct AVSourceInfo {
    int32_t id = 0;
    XmlString Name;
    XmlString FilePath;       // file source
    bool LoadingType = false; // file source: true loads the whole file into memory
    XmlString DeviceIP;       // device source
    int32_t DevicePort = 0;
    XmlString UserName;
    XmlString Password; // always the plain password in memory
    int32_t ChannelID = 0;
    XmlString ChannelName;
    bool IsAvailble = false; // true for sources imported from a real device
    int32_t type = 0;        // 1 device source, anything else a file source
};
