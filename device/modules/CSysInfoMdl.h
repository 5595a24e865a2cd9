#pragma once
#include <array>
#include <cstdint>

#include "tools/CAutoBuffer.h"

class CDevice;
class CInnerWorkStream;

// System information and media capability (route module 9): fixed records, built once.
class CSysInfoMdl {
public:
    static constexpr int kValue = 12345;

    explicit CSysInfoMdl(CDevice* device);
    virtual ~CSysInfoMdl() = default;
    CSysInfoMdl(const CSysInfoMdl&) = delete;
    CSysInfoMdl& operator=(const CSysInfoMdl&) = delete;

    int OnRequest(CRefPtr<CInnerWorkStream> item);

private:
    void AnswerMediaCap(CInnerWorkStream* item);
    void AnswerSysInfo(CInnerWorkStream* item);

    CDevice* const m_device;
    std::array<uint8_t, 44> m_general{};  // info type 0
    std::array<uint8_t, 32> m_product{};  // info type 1, byte 2 the channel count when sent
    std::array<uint8_t, 144> m_disk{};    // info type 3, and the head of type 2
    std::array<uint8_t, 48> m_record{};   // twice behind the disk record in type 2
    std::array<uint8_t, 8> m_mediaCap{};
};
