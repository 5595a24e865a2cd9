#pragma once
#include "tools/CAutoBuffer.h"

class CDevice;
class CInnerWorkStream;

// The playback group (route module 5): play, download, stop, seek and pause of recorded
// video. A simulated device records nothing, so every request passes unanswered.
class CPlayBackMdl {
public:
    explicit CPlayBackMdl(CDevice* device) : m_device(device) {}
    virtual ~CPlayBackMdl() = default;
    CPlayBackMdl(const CPlayBackMdl&) = delete;
    CPlayBackMdl& operator=(const CPlayBackMdl&) = delete;

    // Route handler: passes the item on; no reply.
    int OnPlayBack(CRefPtr<CInnerWorkStream> item);

private:
    CDevice* const m_device;
};
