#pragma once
// A viewer of one channel, as the media clients of a device are: logged in on a main
// connection, with the channel's sub-connection (id channel + 1) asking for its live video.
#include <cstdint>
#include <string>

#include "testkit/DeviceClient.h"

class DeviceViewer {
public:
    // Login, sub-connection, real-time play of `channel` and a keep-alive round trip, so
    // that the subscription is in place on return. subReceiveBuffer > 0 sets the
    // sub-connection's SO_RCVBUF (a small one makes a slow viewer).
    bool Open(const std::string& ip, int port, int channel, int subReceiveBuffer = 0);

    DeviceClient main;
    DeviceClient sub;
    uint32_t session = 0;
};
