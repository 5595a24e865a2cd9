#pragma once
#include <cstdint>

#include "protocol/IPDU.h"

// 0xA0 login: in the header (8-character user name and password) or as a body text
// "user&&password". The 16-byte fields carry no NUL when full.
class CReqLogin : public IPDU {
public:
    static constexpr int kFieldSize = 16;
    static constexpr int kWorkBufferSize = 1024;

    char userName[kFieldSize] = {};
    char password[kFieldSize] = {};
    int32_t flag = 0;
    // Client side: encode the body form instead of the header form.
    bool bodyForm = false;

    unsigned char* Encode(int* outLength) override;
    int Decode(unsigned char* message, int length) override;
};
