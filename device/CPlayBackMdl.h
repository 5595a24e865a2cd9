#pragma once
#include "tools/CAutoBuffer.h"

class CDevice;
class CInnerWorkStream;

// The playback group (route module 5).
class CPlayBackMdl {
public:
    explicit CPlayBackMdl(CDevice* device) : m_device(device) {}
    virtual ~CPlayBackMdl() = default;
    CPlayBackMdl(const CPlayBackMdl&) = delete;
    CPlayBackMdl& operator=(const CPlayBackMdl&) = delete;

    // Route handler: answers nothing yet and passes the item on.
    int OnPlayBack(CRefPtr<CInnerWorkStream> item);

private:
    CDevice* const m_device;
};
