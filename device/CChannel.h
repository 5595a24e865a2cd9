#pragma once

class CAVFrame;
class CDevice;

// One video channel of a simulated device: the frame receiver its source feeds, and the
// list of clients that asked for its live video.
class CChannel {
public:
    CChannel(CDevice* device, int index) : m_device(device), m_index(index) {}
    virtual ~CChannel() = default;
    CChannel(const CChannel&) = delete;
    CChannel& operator=(const CChannel&) = delete;

    // 0 when the channel has no subscriber.
    virtual int OnReceiveFrame(const CAVFrame* frame);
    // Forgets every subscriber; 1.
    int ClearSubscribers();

    CDevice* Device() const { return m_device; }
    int Index() const { return m_index; }

private:
    CDevice* const m_device;
    const int m_index;
};
