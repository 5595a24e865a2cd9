/*
 * Supplies the fixture, recorders and peers for the SDK tests. SdkTest opens the SDK with a
 * LossRecorder as its callback and closes it after each test. The recorders collect what SDK
 * threads deliver under a lock and wake tests that wait for a count. RunningDevice wraps a
 * complete device, while ScriptedPeer is a bare listener that runs a given function for each
 * connection on its own thread. Failures inside constructors are recorded without ending the test,
 * since a constructor cannot use the ASSERT macros.
 */
#include "SdkTestSupport.h"

#include <chrono>

#include "device/media/CChannel.h"
#include "provider/CAVFrame.h"

// Tests the condition before the time, so one that already holds succeeds even with ms at 0. The
// steady clock keeps the limit right when the system time is changed.
bool WaitUntil(const std::function<bool()>& condition, int ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void LossRecorder::Callback(int32_t login, const char* ip, uint16_t port, uintptr_t user)
{
    auto* self = reinterpret_cast<LossRecorder*>(user);
    LostLogin lost{login, ip ? ip : "", port};
    self->callbackThread = std::this_thread::get_id();
    // Runs before the loss is stored, so a test woken by WaitFor finds its effects and
    // callbackThread in place. The lock is not held yet, so onLost may use the recorder itself.
    if (self->onLost)
        self->onLost(lost);
    {
        std::lock_guard<std::mutex> lock(self->m_lock);
        self->m_lost.push_back(lost);
    }
    self->m_changed.notify_all();
}

std::vector<LostLogin> LossRecorder::Lost()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lost;
}

bool LossRecorder::WaitFor(size_t count, int ms)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // Returns at once if enough losses are stored already, and false if the time runs out first.
    // The predicate also covers spurious wake-ups.
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_lost.size() >= count; });
}

void FrameRecorder::Callback(int32_t play, uint32_t, const uint8_t* data, uint32_t length, int32_t, uintptr_t user)
{
    auto* self = reinterpret_cast<FrameRecorder*>(user);
    {
        std::lock_guard<std::mutex> lock(self->m_lock);
        // Copies the bytes, so the recorder does not depend on how long the SDK keeps its buffer.
        self->m_frames.emplace_back(data, data + length);
    }
    self->m_changed.notify_all();
    // Here the frame is stored first, unlike in the loss recorder: a frame counts as received even
    // while onFrame sleeps or ends the play. It runs outside the lock, so Frames and Count stay
    // usable meanwhile.
    if (self->onFrame)
        self->onFrame(play);
}

std::vector<Frame> FrameRecorder::Frames()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_frames;
}

size_t FrameRecorder::Count()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_frames.size();
}

bool FrameRecorder::WaitFor(size_t count, int ms)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_frames.size() >= count; });
}

RunningDevice::RunningDevice(int channels, const std::string& user, const std::string& password)
{
    ip = NextTestAddress();
    port = FreePort(ip);
    device = std::make_unique<CDevice>(channels);
    device->SetAccount(user, password);
    if (device->Init() != 0)
        ADD_FAILURE() << "device Init";
    // Widens character by character, which is enough because a numeric address is plain ASCII.
    std::u16string wide(ip.begin(), ip.end());
    if (device->Start(port, wide.c_str()) != 1)
        ADD_FAILURE() << "device Start";
}

RunningDevice::~RunningDevice()
{
    Stop();
}

// May be called early to play a lost device; the reset makes the destructor's later call do
// nothing. Feed and WaitSubscribers must not be used afterwards, as they go through the device
// pointer.
void RunningDevice::Stop()
{
    if (!device)
        return;
    device->Stop();
    device->Uninit();
    device.reset();
}

void RunningDevice::Feed(int channel, const Frame& frame)
{
    CAVFrame av;
    // The frame object borrows the caller's bytes. A channel out of range throws from at() instead
    // of reaching past the list.
    av.Data = frame.data();
    av.Length = int32_t(frame.size());
    device->Channels.at(size_t(channel))->OnReceiveFrame(&av);
}

bool RunningDevice::WaitSubscribers(int channel, int count, int ms)
{
    CChannel* c = device->Channels.at(size_t(channel));
    return WaitUntil([&] { return c->SubscriberCount() == count; }, ms);
}

void SdkTest::SetUp()
{
    ASSERT_EQ(ZdzInit(&LossRecorder::Callback, reinterpret_cast<uintptr_t>(&losses)), 1);
}

void SdkTest::TearDown()
{
    // The result is ignored on purpose: a test may have cleaned up already, and then this gives 0.
    ZdzCleanup();
}

int32_t SdkTest::LoginTo(const RunningDevice& device, const std::string& user, const std::string& password)
{
    uint8_t info[ZDZ_DEVICE_INFO_SIZE] = {};
    int error = -1;
    int32_t login = ZdzLogin(device.ip.c_str(), uint16_t(device.port), user.c_str(), password.c_str(), info, &error);
    EXPECT_NE(login, 0) << "login error " << error;
    return login;
}

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "protocol/messages/CRepLogin.h"

ScriptedPeer::ScriptedPeer(Script script) : m_script(std::move(script))
{
    ip = NextTestAddress();
    m_listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    if (bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_listener, 16) != 0) {
        ADD_FAILURE() << "scripted peer cannot listen on " << ip;
        return;
    }
    // The bind left the port at 0, so the system chose one; it is read back here for the test to
    // connect to.
    socklen_t length = sizeof a;
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
    // Started last, when the listener is ready. After a failed listen no thread exists, which is
    // why the destructor asks joinable first.
    m_acceptor = std::thread([this] { AcceptLoop(); });
}

ScriptedPeer::~ScriptedPeer()
{
    // The order matters. Once the acceptor is joined, no connection or thread is added. The
    // shutdown then wakes scripts blocked in a read so that they can be joined, and only after
    // that are the descriptors closed, so no script uses a number that has been given to something
    // else.
    m_stop.store(true);
    if (m_acceptor.joinable())
        m_acceptor.join();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (int fd : m_fds)
            shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : m_threads)
        t.join();
    for (int fd : m_fds)
        close(fd);
    if (m_listener >= 0)
        close(m_listener);
}

void ScriptedPeer::AcceptLoop()
{
    int index = 0;
    while (!m_stop.load()) {
        pollfd p{m_listener, POLLIN, 0};
        // The short poll lets the loop see m_stop within about 20 ms even if nobody connects.
        if (poll(&p, 1, 20) <= 0)
            continue;
        int fd = accept(m_listener, nullptr, nullptr);
        if (fd < 0)
            continue;
        timeval timeout{3, 0};
        // Limits a blocking receive to 3 s, so a script cannot hang on a connection that stays
        // quiet.
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::lock_guard<std::mutex> lock(m_lock);
        m_fds.push_back(fd);
        // Numbers the connections from 0 in the order they are accepted; the number is fixed here,
        // before the new thread runs.
        m_threads.emplace_back([this, fd, i = index++] { m_script(fd, i); });
    }
}

Bytes ScriptedPeer::Read(int fd)
{
    DeviceClient peer(fd);
    Bytes message = peer.ReadMessage(3000);
    // The client is only borrowed for its message framing. The descriptor stays with m_fds, and
    // the destructor closes it, so it must be released before the client goes.
    peer.Release();
    return message;
}

bool ScriptedPeer::Write(int fd, const Bytes& bytes)
{
    DeviceClient peer(fd);
    bool written = peer.SendBytes(bytes);
    peer.Release();
    return written;
}

Bytes ScriptedPeer::LoginReply(int version, int channels)
{
    CRepLogin reply;
    reply.result = 1;
    reply.version = uint8_t(version);
    reply.channelCount = uint32_t(channels);
    // Any fixed session id will do, as each script gives the same one to its connections.
    reply.sessionId = 77;
    return Encoded(reply);
}
