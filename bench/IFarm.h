#pragma once
// What the farm program drives: the simulated devices, or the raw-socket baseline that
// sends the same bytes to the same kind of connections without the device server.
#include <cstdint>
#include <string>

#include "bench/CFeederPool.h"

struct DeviceFarmOptions {
    std::string net = "127.0"; // device i listens on net.(i/250+1).(i%250+1)
    int devices = 50;
    int channels = 4;
    int port = 37777;
    int bitRate = 2'000'000; // per channel
    int frameRate = 25;
    int gop = 25;
    int feeders = 8;          // feeder threads shared by all channels
    int alarmType = 2;        // raised on every device every alarmEveryMs; 0: never
    int alarmEveryMs = 5000;
    // The devices' discovery answers on 127.255.255.255 at this port: loopback only.
    int discoveryPort = 25051;
};

class IFarm {
public:
    virtual ~IFarm() = default;
    // Starts every device; returns how many started.
    virtual int StartDevices() = 0;
    virtual void StartFeeding() = 0;
    virtual void StopFeeding() = 0;
    // Raises the alarm on every channel of every device; returns the devices that sent it.
    virtual int RaiseAlarms() = 0;
    virtual void StopDevices() = 0;
    // Subscriber records over all channels, -1 when not known.
    virtual long long Subscribers() const = 0;
    virtual FeederCounters Feeders() const = 0;
    virtual int Failed() const = 0;
};
