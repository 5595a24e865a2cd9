#pragma once
// The SDK under test (its static build, so a test may tick it on a fake clock), devices
// on fresh loopback addresses, and recorders for the SDK's two callbacks.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DeviceTestSupport.h"
#include "MediaTestFrames.h"
#include "device/CDevice.h"
#include "sdk/zadizuri/Zadizuri.h"

// Waits for a condition in steps of a millisecond, at most `ms`.
bool WaitUntil(const std::function<bool()>& condition, int ms = 5000);

struct LostLogin {
    int32_t login;
    std::string ip;
    uint16_t port;
};

// The disconnect callback's calls; `onLost` runs inside the callback.
class LossRecorder {
public:
    static void Callback(int32_t login, const char* ip, uint16_t port, uintptr_t user);
    std::vector<LostLogin> Lost();
    bool WaitFor(size_t count, int ms = 5000);

    std::function<void(const LostLogin&)> onLost;
    std::thread::id callbackThread;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<LostLogin> m_lost;
};

// The data callback's blocks of one play.
class FrameRecorder {
public:
    static void Callback(int32_t play, uint32_t type, const uint8_t* data, uint32_t length, int32_t param,
                         uintptr_t user);
    std::vector<Frame> Frames();
    size_t Count();
    bool WaitFor(size_t count, int ms = 5000);

    std::function<void(int32_t play)> onFrame;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Frame> m_frames;
};

// A simulated device on a fresh address.
struct RunningDevice {
    RunningDevice(int channels, const std::string& user = "", const std::string& password = "");
    ~RunningDevice();
    void Stop();
    // Feeds one block to a channel, as its source would.
    void Feed(int channel, const Frame& frame);
    bool WaitSubscribers(int channel, int count, int ms = 5000);

    std::unique_ptr<CDevice> device;
    std::string ip;
    int port = 0;
};

class SdkTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Logs in to the device with its account; 0 fails the test.
    int32_t LoginTo(const RunningDevice& device, const std::string& user = "", const std::string& password = "");

    LossRecorder losses;
};

// A peer that speaks a script instead of being a device: each accepted connection runs
// `script` (connection index from 0) on its own thread with a blocking socket.
class ScriptedPeer {
public:
    using Script = std::function<void(int fd, int index)>;
    explicit ScriptedPeer(Script script);
    ~ScriptedPeer();

    // One whole message; empty on end, error or after 3 s.
    static Bytes Read(int fd);
    static bool Write(int fd, const Bytes& bytes);
    // A login reply: accepted at `version` with `channels`, session 77.
    static Bytes LoginReply(int version, int channels);

    std::string ip;
    int port = 0;

private:
    void AcceptLoop();

    Script m_script;
    int m_listener = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    std::mutex m_lock;
    std::vector<int> m_fds;
    std::vector<std::thread> m_threads;
};
