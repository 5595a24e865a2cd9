#pragma once
// Blocking loopback client of a simulated device for the media benchmarks: logs in, opens
// the sub-connection of a channel and asks for its live video.
#include <cstdint>
#include <string>
#include <vector>

namespace BenchClient {

// A connected blocking TCP socket, or -1. rcvbuf > 0 sets SO_RCVBUF before connecting.
int Connect(const std::string& ip, int port, int rcvbuf = 0);
bool SendAll(int fd, const void* data, size_t size);
bool ReadFull(int fd, void* data, size_t size);
// One whole message (header and body) into `out`.
bool ReadMessage(int fd, std::vector<uint8_t>& out);

struct Subscription {
    int mainFd = -1;
    int subFd = -1;
    uint32_t session = 0;
};

// Login, sub-connection for `channel` (id channel + 1), real-time play of the channel, and
// a keep-alive round trip so the subscription is in place on return.
bool Subscribe(const std::string& ip, int port, int channel, Subscription& out, int subRcvbuf = 0);

} // namespace BenchClient
