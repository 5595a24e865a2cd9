#pragma once
#include "tools/CAutoBuffer.h"

class CDevice;
class CInnerWorkStream;

// Real-time play requests (route module 4): turns each request into subscriptions of the
// client to the device's channels. At protocol version 5 nothing is answered.
class CRealPlayMdl {
public:
    explicit CRealPlayMdl(CDevice* device) : m_device(device) {}
    virtual ~CRealPlayMdl() = default;
    CRealPlayMdl(const CRealPlayMdl&) = delete;
    CRealPlayMdl& operator=(const CRealPlayMdl&) = delete;

    // The router's result, or -1 when the request names a channel the device lacks
    // (devices of more than 16 channels).
    int OnRealPlay(CRefPtr<CInnerWorkStream> item);

private:
    // Channel map on devices of up to 16 channels: channel i under sub id i + 1.
    void ApplyChannelMap(const uint8_t* map, uint32_t key);

    CDevice* const m_device;
};
