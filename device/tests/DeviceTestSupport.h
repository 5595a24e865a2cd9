#pragma once
// Helpers for the device tests: fresh loopback addresses, a fake millisecond clock, and a
// fixture that starts a device and hands back clients of it (testkit/DeviceClient).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/connections/CDataCenter.h"
#include "device/CDevice.h"
#include "testkit/DeviceClient.h"

// 127.x.y.z unique within this test process (and very likely among parallel processes).
std::string NextTestAddress();
// A TCP port free on `ip` right now.
int FreePort(const std::string& ip);

Bytes RawMessage(uint8_t command, const Bytes& body = {});

// The process-wide network clock, under the test's control while the object lives.
class FakeClock {
public:
    FakeClock();
    ~FakeClock();
    void Advance(uint64_t ms);

private:
    static uint64_t Now();
    static std::atomic<uint64_t> s_now;
};


// Starts a device on a fresh address; TearDown stops, uninitialises and deletes it.
class DeviceTest : public ::testing::Test {
protected:
    void TearDown() override { StopDevice(); }

    void StartDevice(int channels = 4, const std::string& user = "", const std::string& password = "");
    void StopDevice();
    std::unique_ptr<DeviceClient> Connect();
    // A connected and logged-in client; its session id in *session.
    std::unique_ptr<DeviceClient> LoggedInClient(uint32_t* session = nullptr);
    CDataCenter::Counts Counts();

    std::unique_ptr<CDevice> device;
    std::string ip;
    int port = 0;
    std::string user, password;
};
