#pragma once
// A started device with a recognisable configuration record, and helpers to write the
// expected replies byte by byte.
#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DeviceTestSupport.h"

// A message as the layouts give it: command, header bytes by offset, body; bytes 4-7 are
// the body length.
Bytes Message(uint8_t command, std::initializer_list<std::pair<int, uint8_t>> header, const Bytes& body = {});
Bytes Words(std::initializer_list<uint32_t> words);
Bytes Text(const std::string& text, size_t padTo = 0, bool withNul = false);
Bytes Join(std::initializer_list<Bytes> parts);
Bytes Repeat(const Bytes& part, int times);

// Waits for a condition that another thread makes true (the reaper, a worker).
bool Eventually(const std::function<bool()>& condition);

class ServicesTest : public DeviceTest {
protected:
    // Starts a device whose configuration record byte i holds (i * 7 + 3) % 256.
    void StartServicesDevice(int channels, const std::string& address = "");
    static uint8_t ConfigByte(int i) { return uint8_t((i * 7 + 3) % 256); }
};
